// The node tree in the server: replacing it from the state, and freeing it.
#include "SindralAudioProcessor.h"

#include "StateIds.h"
#include "buildNodeContainer.h"

#include <SC_WorldOptions.h>

namespace
{
    constexpr int32_t mainGroupID = 1;
}

void SindralAudioProcessor::reloadNodeContainer()
{
    scprintf ("Rebuilding node tree\n");

    auto replacement = std::make_unique<NodeContainer>();
    buildNodeContainer (*replacement, state.getChildWithName (StateIds::rootnode), mainGroupID);

    std::unique_ptr<NodeContainer> leftOver;

    const bool ran = runOnWorld ([&] {
        if (nodeContainer != nullptr)
            nodeContainer->freeServerNodes (serverHandle.world);

        leftOver = std::move (nodeContainer);
        nodeContainer = std::move (replacement);
        pushControlBusValues();

        // Muted stays muted until the next preparation: a rebuild that brought the nodes
        // back would bring the overload back with them.
        if (! overrunMute.isMuted())
            nodeContainer->createServerNodes (serverHandle);
    });

    // Without a world the processor keeps its container and the new one goes.
    NodeContainer::deleteContainer (ran ? leftOver.release() : replacement.release());
}

void SindralAudioProcessor::discardNodeContainer()
{
    if (nodeContainer == nullptr)
        return;

    // After a failed reboot there is no world and no node left to free.
    if (serverHandle.world != nullptr)
        nodeContainer->freeServerNodes (serverHandle.world);

    NodeContainer::deleteContainer (nodeContainer.release());
}
