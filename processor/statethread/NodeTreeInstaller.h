#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include "engine/NodeContainer.h"

#include <functional>
#include <memory>

struct ServerHandle;
struct World;

//==============================================================================
/** Puts the state's node tree into the server. Runs on the state thread: the host's
    thread that prepares the processor and edits its state (keldra_render's main thread).

    A new tree is built from the state without the server lock, swapped in under it (the
    old tree's server nodes freed, the control buses written, the new nodes created) and
    the old container is deleted once the lock is released again, so the audio thread
    never waits for the state tree to be read or for a container to be taken apart.
*/
class NodeTreeInstaller
{
public:
    /** An installer of the trees held in @p nodeContainer, which it reaches the server
        through @p handle for and whose control buses @p writeControlBuses writes before
        a new tree's nodes are created. Both references must outlive it.
    */
    NodeTreeInstaller (ServerHandle& handle, std::unique_ptr<NodeContainer>& nodeContainer,
                       std::function<void()> writeControlBuses);

    //==============================================================================
    /** The container for @p rootNode's entries, inside group 1. Reads the state tree and
        takes no lock; entries without their synth definition are skipped.
    */
    static std::unique_ptr<NodeContainer> build (const juce::ValueTree& rootNode);

    /** Frees the installed tree's server nodes (none without a world, as after a failed
        reboot) and hands its container back, to be deleted after the server lock is
        released. The caller holds the lock where the audio thread may run.
    */
    std::unique_ptr<NodeContainer> uninstall();

    /** Installs @p replacement, writes the control buses and creates its nodes in tree
        order, unless @p createNodes is false (the overrun mute keeps the server empty).
        The caller holds the server lock; an exception of the node creation passes
        through with the new container installed.
    */
    void install (std::unique_ptr<NodeContainer> replacement, bool createNodes);

private:
    ServerHandle& serverHandle;
    std::unique_ptr<NodeContainer>& nodeContainer;
    std::function<void()> writeControlBuses;

    JUCE_DECLARE_NON_COPYABLE (NodeTreeInstaller)
};
