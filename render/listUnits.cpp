#include "listUnits.h"

#include "SindralAudioProcessor.h"

int listUnits()
{
    SindralAudioProcessor processor;
    processor.enableAllBuses();
    processor.setRateAndBufferSizeDetails (48000.0, 512);
    processor.prepareToPlay (48000.0, 512);

    juce::StringArray names;

    for (const auto& name : names)
        std::puts (name.toRawUTF8());

    processor.releaseResources();
    return 0;
}
