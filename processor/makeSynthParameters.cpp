#include "makeSynthParameters.h"

#include "StateIds.h"
#include "engine/ServerLayout.h"

#include <cmath>

juce::ValueTree makeSynthParameters (const ParsedSynthDef& parsed)
{
    juce::ValueTree parameters (StateIds::parameters);

    for (int i = 0; i < parsed.controlNames.size(); ++i)
    {
        // A header can name one control more than it has values; that one starts at 0.
        const float initial = i < parsed.numInitialValues ? parsed.initialValues[(size_t) i] : 0.0f;
        const auto& name = parsed.controlNames[i];

        juce::ValueTree parameter (StateIds::parameter);
        parameter.setProperty (StateIds::pName, name, nullptr);
        parameter.setProperty (StateIds::pIdx, i, nullptr);
        // JUCE's number writer converts a NaN to an int when the state is saved.
        parameter.setProperty (StateIds::pDefaultValue, std::isnan (initial) ? 0.0 : (double) initial, nullptr);
        parameter.setProperty (StateIds::pRange, defaultRangeText (name, initial), nullptr);
        parameter.setProperty (StateIds::pControlBus, ServerLayout::unmappedBus, nullptr);
        parameters.addChild (parameter, i, nullptr);
    }

    return parameters;
}
