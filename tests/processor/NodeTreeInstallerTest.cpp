// The node tree's way into a running server, through the installer's own interface: a tree
// is swapped in under the lock, the old one handed back with its nodes freed, and a failing
// creation leaves the new tree installed.
#include "statethread/NodeTreeInstaller.h"
#include "SindralAudioProcessor.h"
#include "StateIds.h"
#include "support/StateBuilder.h"

#include <SC_Prototypes.h>
#include <SC_World.h>

#include <gtest/gtest.h>

namespace nodeTreeInstallerTest
{
    using W = SynthDefWriter;

    // Out.ar(0, SinOsc.ar(0, pi / 2) * 0.5).
    SynthDefWriter constantHalf()
    {
        W def ("half");
        const int osc = def.addUnit ("SinOsc", W::audio, { def.constant (0.0f), def.constant (1.5707964f) }, 1);
        const int half =
            def.addUnit ("BinaryOpUGen", W::audio, { W::output (osc), def.constant (0.5f) }, 1, W::multiply);
        def.addUnit ("Out", W::audio, { def.constant (0.0f), W::output (half) }, 0);
        return def;
    }

    class Installer : public ::testing::Test
    {
    protected:
        /** A running world that knows "half", with synth 1001 of the processor's own tree. */
        void SetUp() override
        {
            StateBuilder state;
            state.addSynth (1001, constantHalf());
            const auto blob = state.toBlob();
            processor.setStateInformation (blob.getData(), (int) blob.getSize());
            processor.prepareToPlay (48000.0, 64);
            ASSERT_NE (processor.getWorld(), nullptr);
        }

        bool exists (int32_t nodeID) { return World_GetNode (processor.getWorld(), nodeID) != nullptr; }

        SindralAudioProcessor processor;
        std::unique_ptr<NodeContainer> held;
        int busWrites = 0;
        NodeTreeInstaller installer{ processor.getServerHandle(), held, [this] { ++busWrites; } };
    };

    TEST_F (Installer, SwapsTreesUnderTheLockAndHandsTheOldOneBackWithItsNodesFreed)
    {
        StateBuilder first;
        auto group = first.addGroup (2000);
        first.addSynth (2001, constantHalf(), group);
        first.addGroup (1); // group 1 is the processor's; no tree frees it

        StateBuilder second;
        second.addSynth (3001, constantHalf());

        const juce::ScopedLock lock (processor.getServerLock());

        installer.install (NodeTreeInstaller::build (first.getRootNode()), true);
        ASSERT_NE (held, nullptr);
        const NodeContainer* firstTree = held.get();
        EXPECT_EQ (held->nodes.size(), 3u);
        EXPECT_EQ (busWrites, 1);
        EXPECT_TRUE (exists (2000));
        EXPECT_TRUE (exists (2001));

        const auto previous = installer.uninstall();
        EXPECT_EQ (previous.get(), firstTree);
        EXPECT_EQ (held, nullptr);
        EXPECT_FALSE (exists (2000));
        EXPECT_FALSE (exists (2001));
        EXPECT_TRUE (exists (1));
        EXPECT_TRUE (exists (1001));

        // Without creation (the mute) the tree is installed and the server stays as it was.
        installer.install (NodeTreeInstaller::build (second.getRootNode()), false);
        ASSERT_NE (held, nullptr);
        EXPECT_EQ (held->nodes.size(), 1u);
        EXPECT_EQ (busWrites, 2);
        EXPECT_FALSE (exists (3001));
    }

    TEST_F (Installer, BuildingReadsTheTreeAloneAndPlacesItInGroupOne)
    {
        StateBuilder state;
        auto group = state.addGroup (2000);
        state.addSynth (2001, constantHalf(), group);
        juce::ValueTree bare (StateIds::fxnode); // no definition: skipped
        bare.setProperty (StateIds::nodeid, 2002, nullptr);
        state.getRootNode().appendChild (bare, nullptr);

        const auto tree = NodeTreeInstaller::build (state.getRootNode());
        ASSERT_EQ (tree->nodes.size(), 2u);
        EXPECT_EQ (tree->nodes[0]->nodeID, 2000);
        EXPECT_EQ (tree->nodes[0]->parentID, 1);
        EXPECT_EQ (tree->nodes[1]->parentID, 2000);
        EXPECT_FALSE (exists (2000));
        EXPECT_EQ (busWrites, 0);
    }

    TEST_F (Installer, ACreationThatThrowsLeavesTheNewTreeInstalledAndTheNodesBeforeIt)
    {
        // Group 1001 cannot be made (a synth holds the ID), so its synth finds a synth as parent.
        StateBuilder state;
        state.addGroup (2000);
        auto taken = state.addGroup (1001);
        state.addSynth (2001, constantHalf(), taken);

        const juce::ScopedLock lock (processor.getServerLock());

        try
        {
            installer.install (NodeTreeInstaller::build (state.getRootNode()), true);
            FAIL() << "the creation did not throw";
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_STREQ (e.what(), "Node is not a group");
        }

        ASSERT_NE (held, nullptr);
        EXPECT_EQ (held->nodes.size(), 3u);
        EXPECT_TRUE (exists (2000));
        EXPECT_FALSE (exists (2001));
    }

} // namespace nodeTreeInstallerTest
