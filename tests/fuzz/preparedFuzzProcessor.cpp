#include "preparedFuzzProcessor.h"

#include <cstdlib>

SindralAudioProcessor& preparedFuzzProcessor()
{
    static juce::ScopedJuceInitialiser_GUI* initialiser = nullptr;
    static SindralAudioProcessor* processor = nullptr;

    if (processor == nullptr)
    {
        initialiser = new juce::ScopedJuceInitialiser_GUI();
        processor = new SindralAudioProcessor();
        processor->enableAllBuses();
        processor->setRateAndBufferSizeDetails (48000.0, 64);
        processor->prepareToPlay (48000.0, 64);

        // The world's threads must stop before the server's static I/O service is
        // destroyed at exit, or the exit waits for them for ever.
        std::atexit (
            []
            {
                delete processor;
                delete initialiser;
            });
    }

    return *processor;
}
