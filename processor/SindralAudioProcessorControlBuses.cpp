// Control-bus parameters written to the server's control buses 0 to 61 as a node tree is
// installed: the state thread, under the server lock.
#include "SindralAudioProcessor.h"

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
