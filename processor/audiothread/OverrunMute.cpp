// The overrun mute: the audio thread's last resort against a graph that cannot keep up.
#include "audiothread/OverrunMute.h"

#include "engine/Logging.h"
#include "engine/NodeContainer.h"

void OverrunMute::mute (double loadRatio, NodeContainer* container, World* world, SuperLogger& logger)
{
    muted.exchange (true);

    // Without a world (a failed reboot) there are no nodes left to free.
    if (world != nullptr)
    {
        for (auto* table : container->voices)
            table->freeAllVoices (world);

        container->freeServerNodes (world);
    }

    logFormatted (&logger, "!!! Muted: the graph used %.1fx real time for %d buffers\n", loadRatio, (int) overrunCount);
}

void OverrunMute::reset() noexcept
{
    overrunCount = 0;
    muted.store (false);
}
