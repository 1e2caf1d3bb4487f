/*
 * Builds the scan record of a loaded plug-in as a var tree that is ready to be turned into JSON.
 * describePlugin walks the instance's parameters and calls describeParameter for each one to make
 * an object. It then puts those objects, in the instance's order, beside the fields taken from the
 * description.
 */
#include "DescribePlugin.h"

namespace
{
    // getName cuts each parameter name to this many characters.
    constexpr int maxParameterNameLength = 128;

    juce::var describeParameter (juce::AudioProcessorParameter& parameter)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("index", parameter.getParameterIndex());
        object->setProperty ("name", parameter.getName (maxParameterNameLength));
        object->setProperty ("value", (double) parameter.getValue());
        object->setProperty ("default", (double) parameter.getDefaultValue());
        object->setProperty ("steps", parameter.getNumSteps());

        // Only hosted parameters give a string ID, so other parameters have no "id" property.
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (&parameter))
            object->setProperty ("id", hosted->getParameterID());

        return object;
    }
} // namespace

juce::var describePlugin (juce::AudioPluginInstance& instance, const juce::PluginDescription& description)
{
    juce::Array<juce::var> parameters;

    for (auto* parameter : instance.getParameters())
        parameters.add (describeParameter (*parameter));

    auto* record = new juce::DynamicObject();
    record->setProperty ("name", description.name);
    record->setProperty ("vendor", description.manufacturerName);
    record->setProperty ("version", description.version);
    // The numeric unique ID is written as hex text.
    record->setProperty ("uid", juce::String::toHexString (description.uniqueId));
    record->setProperty ("identifier", description.createIdentifierString());
    record->setProperty ("is_instrument", description.isInstrument);
    record->setProperty ("parameters", parameters);
    return record;
}
