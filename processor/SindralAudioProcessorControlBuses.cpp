// Control-bus parameters reaching server control buses 0 to 61.
#include "SindralAudioProcessor.h"

void SindralAudioProcessor::updateControlBuses()
{
    for (int i = 0; i < numControlBusParameters; ++i)
    {
        // The stored value is already in the parameter's range; a NaN never compares equal.
        const float value = busParams[(size_t) i]->get();

        if (value == lastBusValues[i])
            continue;

        lastBusValues[i] = value;
        serverHandle.setControlBus (i, value);
    }
}
