// Which edits of the state tree rebuild the server's node tree and which only reach the
// running nodes.
#include "server/ServerTestSupport.h"
#include "support/StateBuilder.h"

#include <SC_Graph.h>
#include <SC_Prototypes.h>
#include <SC_World.h>
#include <gtest/gtest.h>

using namespace servertest;

namespace stateEditTest
{
    // Checks which state-tree edits make a booted server rebuild its whole node tree, which the
    // processor announces with a log line, and which leave running nodes in place. Each run builds
    // a state with group 1000 holding synth 1001 and voices 1002, plus synth 1003 at the top, with
    // srvAlwaysSyncNodes on or off, and boots it at 48 kHz. A rebuild is told from the count of
    // the rebuild line; without one, node 1003 must be the same Node as before. Further tests
    // check what a removed group takes with it, that a value edit arrives at the next host block,
    // and that a new bus mapping is in place after the rebuild.
    constexpr int32_t groupID = 1000, synthID = 1001, voicesID = 1002, lastSynthID = 1003;
    // Counted in the log to tell whether an edit rebuilt the tree.
    const juce::String rebuildLine { "Rebuilding node tree" };

    class StateEdits : public ::testing::Test
    {
    public:
        // Puts alwaysSync into the state as srvAlwaysSyncNodes before the blob is loaded, so the
        // option holds from boot, then builds and boots the tree described above.
        void start (bool alwaysSync)
        {
            StateBuilder builder;
            builder.setServerOption (StateIds::srvAlwaysSyncNodes, alwaysSync);
            auto group = builder.addGroup (groupID);
            builder.addSynth (synthID, sineDefinition(), group);
            builder.addVoices (voicesID, sineDefinition ("voice"), "0 127", group);
            builder.addSynth (lastSynthID, sineDefinition ("last"));
            const auto blob = builder.toBlob();
            processor.setStateInformation (blob.getData(), (int) blob.getSize());
            processor.prepareToPlay (48000.0, 64);
            ASSERT_NE (processor.getWorld(), nullptr);
        }

        juce::ValueTree rootNode() { return processor.getState().getChildWithName (StateIds::rootnode); }
        // Synth 1001: the first child of group 1000, itself the first node under rootnode.
        juce::ValueTree synthEntry() { return rootNode().getChild (0).getChild (0); }
        juce::ValueTree parameter (const juce::String& name)
        {
            return synthEntry().getChildWithName (StateIds::parameters).getChildWithProperty (StateIds::pName, name);
        }

        // The lock covers only the lookup; the pointer is used after it is released.
        Node* node (int32_t id)
        {
            const juce::ScopedLock lock (processor.getServerLock());
            return World_GetNode (processor.getWorld(), id);
        }

        // One 64-sample block with no MIDI; it runs the commands that value edits queued.
        void runHostBlock()
        {
            juce::AudioBuffer<float> buffer (2, 64);
            juce::MidiBuffer midi;
            processor.processBlock (buffer, midi);
        }

        SindralAudioProcessor processor;
    };

    TEST_F (StateEdits, OnlyStructuralEditsRebuildTheTree)
    {
        struct Case
        {
            const char* what;
            std::function<void (StateEdits&)> edit;
            bool rebuildsWhenSynced, rebuildsOtherwise;
        };

        // Only a changed pControlBus rebuilds both ways; a new definition, removals and reordering
        // rebuild only when synced; names, ranges, added nodes, bus edits and current values never
        // do.
        const Case cases[] = {
            { "pControlBus",
              [] (StateEdits& t) { t.parameter ("amp").setProperty (StateIds::pControlBus, 5, nullptr); }, true, true },
            { "pRange", [] (StateEdits& t) { t.parameter ("amp").setProperty (StateIds::pRange, "0 2 0.1", nullptr); },
              false, false },
            { "pName", [] (StateEdits& t) { t.parameter ("amp").setProperty (StateIds::pName, "level", nullptr); },
              false, false },
            { "synthName", [] (StateEdits& t) { t.synthEntry().setProperty (StateIds::synthName, "other", nullptr); },
              false, false },
            { "synthBlob",
              [] (StateEdits& t)
              {
                  // A changed definition: setting the same bytes again is no change at all.
                  const auto bytes = sineDefinition ("other").build();
                  t.synthEntry().setProperty (StateIds::synthBlob, juce::MemoryBlock (bytes.data(), bytes.size()),
                                              nullptr);
              },
              true, false },
            { "removing a groupnode", [] (StateEdits& t) { t.rootNode().removeChild (0, nullptr); }, true, false },
            { "removing a parameter", [] (StateEdits& t) { t.synthEntry().getChild (0).removeChild (2, nullptr); },
              true, false },
            { "reordering the node tree", [] (StateEdits& t) { t.rootNode().moveChild (0, 1, nullptr); }, true, false },
            { "adding a node",
              [] (StateEdits& t) { t.rootNode().appendChild (juce::ValueTree (StateIds::groupnode), nullptr); }, false,
              false },
            { "removing a controlbus",
              [] (StateEdits& t)
              { t.processor.getState().getChildWithName (StateIds::controlbuses).removeChild (61, nullptr); },
              false, false },
            { "a bus label",
              [] (StateEdits& t)
              {
                  t.processor.getState()
                      .getChildWithName (StateIds::controlbuses)
                      .getChild (0)
                      .setProperty (StateIds::cbName, "x", nullptr);
              },
              false, false },
            { "pCurrentValue",
              [] (StateEdits& t) { t.parameter ("amp").setProperty (StateIds::pCurrentValue, 0.5, nullptr); }, false,
              false },
        };

        // Every case runs twice, synced first, each on a freshly booted server.
        for (const bool alwaysSync : { true, false })
        {
            for (const auto& c : cases)
            {
                SCOPED_TRACE (juce::String (c.what) + (alwaysSync ? ", always sync" : ", no sync"));
                // Released and started again, so each case begins from the built state rather than
                // the last case's edits.
                processor.releaseResources();
                start (alwaysSync);
                Node* before = node (lastSynthID);
                ASSERT_NE (before, nullptr);
                // Lines from earlier cases stay in the log, so only growth after this count means
                // a rebuild.
                const int rebuildsBefore = countLogLines (processor, rebuildLine);

                c.edit (*this);

                const bool rebuilt = countLogLines (processor, rebuildLine) > rebuildsBefore;
                EXPECT_EQ (rebuilt, alwaysSync ? c.rebuildsWhenSynced : c.rebuildsOtherwise);
                // A rebuild makes every node anew; otherwise the running ones stay.
                if (! rebuilt)
                    EXPECT_EQ (node (lastSynthID), before);
            }
        }
    }

    TEST_F (StateEdits, ARemovedGroupLeavesTheServerWithItsContents)
    {
        // Synced, so removing group 1000 rebuilds without it: its synth and voices go too and
        // synth 1003 stays.
        start (true);
        ASSERT_NE (node (groupID), nullptr);
        rootNode().removeChild (0, nullptr);
        EXPECT_EQ (node (groupID), nullptr);
        EXPECT_EQ (node (synthID), nullptr);
        EXPECT_EQ (node (voicesID), nullptr);
        EXPECT_NE (node (lastSynthID), nullptr);
    }

    TEST_F (StateEdits, AChangedValueReachesTheRunningSynthAtTheNextHostBlock)
    {
        start (true);
        Node* running = node (synthID);
        parameter ("amp").setProperty (StateIds::pCurrentValue, 0.5, nullptr);
        // Until a host block runs, the synth keeps amp at 0.1; the edit waits in the command ring.
        EXPECT_EQ (reinterpret_cast<Graph*> (running)->mControls[1], 0.1f);

        runHostBlock();
        // The same node, so the value was set in place rather than through a rebuild.
        EXPECT_EQ (node (synthID), running);
        EXPECT_EQ (reinterpret_cast<Graph*> (running)->mControls[1], 0.5f);
    }

    TEST_F (StateEdits, AMappingEditRebuildsWithTheNewMapping)
    {
        start (false);
        // Even without sync a pControlBus edit rebuilds, and the new synth's control 1 then reads
        // from control bus 7.
        parameter ("amp").setProperty (StateIds::pControlBus, 7, nullptr);
        auto* graph = reinterpret_cast<Graph*> (node (synthID));
        ASSERT_NE (graph, nullptr);
        EXPECT_EQ (graph->mMapControls[1], processor.getWorld()->mControlBus + 7);
    }

} // namespace stateEditTest
