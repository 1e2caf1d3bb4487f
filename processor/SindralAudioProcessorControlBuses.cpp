// Control-bus parameters written to the server's control buses 0 to 61 as a node tree is
// installed: the state thread, under the server lock.
#include "SindralAudioProcessor.h"

#include "engine/Logging.h"

void SindralAudioProcessor::pushControlBusValue (int bus, float value)
{
    lastBusValues[bus] = value;
    serverHandle.setControlBus (bus, value);

    // A NaN pushed here never equals the parameter's value, so the next block writes it again.
    busComparisonDue = true;
}

void SindralAudioProcessor::pushControlBusValues()
{
    for (int i = 0; i < numControlBusParameters; ++i)
        pushControlBusValue (i, busParams[(size_t) i]->get());
}

void SindralAudioProcessor::setControlBusRange (int bus, const juce::var& rangeText)
{
    constexpr int quotedRangeLength = 80;
    auto range = parseRangeText (rangeText);

    if (! isMappableRange (range))
    {
        logFormatted (&logger, "Control bus %d: the range '%s' cannot be mapped; 0 to 1 is used\n", bus,
                      rangeText.toString().substring (0, quotedRangeLength).toRawUTF8());
        range = juce::NormalisableRange<float> (0.0f, 1.0f);
    }

    busParams[(size_t) bus]->setRange (range);
}
