// Work run on the world from the state thread, between server blocks, under the server lock.
#include "SindralAudioProcessor.h"

#include "engine/Logging.h"

#include <SC_World.h>

bool SindralAudioProcessor::runOnWorld (std::function<void()> work)
{
    const juce::ScopedLock lock (serverLock);

    if (serverHandle.world == nullptr || ! serverHandle.world->mRunning)
        return false;

    try
    {
        work();
    }
    catch (const std::exception& e)
    {
        logFormatted (&logger, "!!! Catching exception on world thread: %s\n", e.what());
    }

    return true;
}
