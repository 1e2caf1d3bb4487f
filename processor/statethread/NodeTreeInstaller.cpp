// The node tree's way into the server: built outside the server lock, swapped in under it,
// taken apart outside it again.
#include "statethread/NodeTreeInstaller.h"

#include "buildNodeContainer.h"
#include "engine/ServerHandle.h"
#include "engine/ServerLayout.h"

NodeTreeInstaller::NodeTreeInstaller (ServerHandle& handle, std::unique_ptr<NodeContainer>& container,
                                      std::function<void()> writeBuses) :
    serverHandle (handle),
    nodeContainer (container), writeControlBuses (std::move (writeBuses))
{
}

std::unique_ptr<NodeContainer> NodeTreeInstaller::build (const juce::ValueTree& rootNode)
{
    auto container = std::make_unique<NodeContainer>();
    buildNodeContainer (*container, rootNode, ServerLayout::mainGroupID);
    return container;
}

// The container is handed back even when no world lets its nodes be freed, and nodeContainer is
// left empty until install() sets a new one.
std::unique_ptr<NodeContainer> NodeTreeInstaller::uninstall()
{
    if (nodeContainer != nullptr && serverHandle.world != nullptr)
        nodeContainer->freeServerNodes (serverHandle.world);

    return std::move (nodeContainer);
}

void NodeTreeInstaller::install (std::unique_ptr<NodeContainer> replacement, bool createNodes)
{
    // The old container must already be taken out by uninstall(); otherwise this move assignment
    // deletes it here, under the server lock.
    nodeContainer = std::move (replacement);
    // Runs whether or not nodes are created, so the buses hold the state's values even while the
    // overrun mute keeps the server empty.
    writeControlBuses();

    if (createNodes)
        nodeContainer->createServerNodes (serverHandle);
}
