// The overrun mute: the audio thread's last resort against a graph that cannot keep up.
#include "audiothread/OverrunMute.h"

#include "engine/Logging.h"
#include "engine/NodeContainer.h"

double OverrunMute::budgetFor (int numSamples, double hostRate) noexcept
{
    return hostRate > 1.0 ? numSamples / hostRate : (double) numSamples;
}

void OverrunMute::countCall (double elapsedSeconds, double budgetSeconds, NodeContainer* container, World* world,
                             SuperLogger& logger)
{
    if (elapsedSeconds > overrunFactor * budgetSeconds)
        ++overrunCount;
    else
        overrunCount = 0;

    if (muted.load() || overrunCount <= overrunsBeforeMute || container == nullptr)
        return;

    muted.exchange (true);

    // Without a world (a failed reboot) there are no nodes left to free.
    if (world != nullptr)
    {
        for (auto* table : container->voices)
            table->freeAllVoices (world);

        container->freeServerNodes (world);
    }

    logFormatted (&logger, "!!! Muted: the graph used %.1fx real time for %d buffers\n", elapsedSeconds / budgetSeconds,
                  (int) overrunCount);
}

void OverrunMute::reset() noexcept
{
    overrunCount = 0;
    muted.store (false);
}
