// Control-bus parameters on their way to the server's control buses 0 to 61.
#include "SindralAudioProcessor.h"

void SindralAudioProcessor::pushControlBusValue (int bus, float value)
{
    lastBusValues[bus] = value;
    serverHandle.setControlBus (bus, value);
}

void SindralAudioProcessor::pushControlBusValues()
{
    for (int i = 0; i < numControlBusParameters; ++i)
        pushControlBusValue (i, busParams[(size_t) i]->get());
}

void SindralAudioProcessor::updateControlBuses()
{
    for (int i = 0; i < numControlBusParameters; ++i)
    {
        const float value = busParams[(size_t) i]->get();

        // A NaN never equals anything, so it is written each time.
        if (value != lastBusValues[i])
            pushControlBusValue (i, value);
    }
}
