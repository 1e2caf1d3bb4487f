// The node tree in the server, replaced from the state on the thread that edits it.
#include "SindralAudioProcessor.h"

#include "StateIds.h"

#include <SC_WorldOptions.h>

void SindralAudioProcessor::reloadNodeContainer()
{
    scprintf ("Rebuilding node tree\n");

    auto replacement = NodeTreeInstaller::build (state.getChildWithName (StateIds::rootnode));
    std::unique_ptr<NodeContainer> previous;

    // Without a world the processor keeps its container and the new one goes. Whichever is
    // left over is deleted on the way out, after the lock.
    runOnWorld ([&] {
        previous = nodeTreeInstaller.uninstall();

        // Muted stays muted until the next preparation: a rebuild that brought the nodes
        // back would bring the overload back with them.
        nodeTreeInstaller.install (std::move (replacement), ! overrunMute.isMuted());
    });
}
