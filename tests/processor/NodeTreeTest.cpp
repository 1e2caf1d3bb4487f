/*
 * Checks that a saved state tree becomes a flat NodeContainer and that the processor installs that
 * container as server nodes inside group 1. The NodeContainerBuild tests call buildNodeContainer
 * directly on a StateBuilder root. They inspect the entries it yields: pre-order, parent IDs,
 * kinds, voice tables, per-control settings, note ranges and name length. The NodeTreeInServer
 * tests restore state into a SindralAudioProcessor, prepare it, and read the server's World
 * through World_GetNode to see which nodes exist and under which parent. They also cover a later
 * state replacing the tree, releaseResources, a stopped world, and clashing or reserved node IDs
 * being refused and logged while later entries are still made.
 */
#include "SindralAudioProcessor.h"
#include "StateIds.h"
#include "buildNodeContainer.h"
#include "server/ServerTestSupport.h"
#include "support/StateBuilder.h"
#include "support/TestPatches.h"

#include <SC_Group.h>
#include <SC_Prototypes.h>
#include <SC_World.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace nodeTreeTest
{
    // Builds a container with no server involved. It passes 1 as the parent of the root's direct
    // entries, so those entries report parentID 1, just as the server places them inside group 1.
    std::unique_ptr<NodeContainer> build (const StateBuilder& state)
    {
        auto container = std::make_unique<NodeContainer>();
        buildNodeContainer (*container, state.getRootNode(), 1);
        return container;
    }

    // The parent of a server node, or -2 when the node does not exist.
    int serverParentOf (SindralAudioProcessor& processor, int nodeID)
    {
        // Looks the node up by ID in the processor's world.
        Node* node = World_GetNode (processor.getWorld(), nodeID);
        // Keeps three outcomes apart: -2 when the world holds no node of that ID, -1 when the node
        // has no parent, otherwise the parent group's ID. Group 1 therefore reports 0, the root's
        // ID, in the tests below.
        return node == nullptr ? -2 : (node->mParent != nullptr ? node->mParent->mNode.mID : -1);
    }

    void loadAndPrepare (SindralAudioProcessor& processor, const StateBuilder& state)
    {
        // Serialises the builder's tree into the same kind of binary blob that setStateInformation
        // takes.
        const auto blob = state.toBlob();
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        // The state is restored first, so preparing at 48 kHz with 512-sample blocks already
        // builds and installs the tree from it.
        processor.prepareToPlay (48000.0, 512);
    }

    // A group 1000 holding a plain synth 1001 and a voice table 1002 for notes 36 to 60. Both the
    // container tests and the server tests use it, so they check the same three-node tree.
    StateBuilder groupWithSynthAndVoices()
    {
        StateBuilder state;
        auto group = state.addGroup (1000);
        state.addSynth (1001, TestPatches::sine(), group);
        state.addVoices (1002, TestPatches::gatedSine(), "36 60", group);
        return state;
    }

    TEST (NodeContainerBuild, EntriesComeInPreOrderWithTheirParents)
    {
        const auto container = build (groupWithSynthAndVoices());

        // One entry per node: the group and its two children.
        ASSERT_EQ (container->nodes.size(), 3u);
        // Each row is node ID, parent ID and kind. The group comes first with parent 1, then its
        // children in the order they were added, each naming 1000 as parent.
        const int expected[][3] = { { 1000, 1, (int) NodeKind::Group },
                                    { 1001, 1000, (int) NodeKind::Synth },
                                    { 1002, 1000, (int) NodeKind::Voices } };

        for (size_t i = 0; i < 3; ++i)
        {
            EXPECT_EQ (container->nodes[i]->nodeID, expected[i][0]);
            EXPECT_EQ (container->nodes[i]->parentID, expected[i][1]);
            EXPECT_EQ ((int) container->nodes[i]->kind, expected[i][2]);
        }

        // The voice table also gets an entry in voices, besides its place in nodes. Its note range
        // is parsed from "36 60" and its name comes from the gatedSine definition.
        ASSERT_EQ (container->voices.size(), 1u);
        EXPECT_EQ (container->voices[0]->nodeID, 1002);
        EXPECT_EQ (container->voices[0]->noteLow, 36);
        EXPECT_EQ (container->voices[0]->noteHigh, 60);
        EXPECT_STREQ (container->voices[0]->synthName, "gatedSine");
    }

    TEST (NodeContainerBuild, OtherTypesAndSynthsWithoutDefinitionAreSkipped)
    {
        StateBuilder state;
        auto root = state.getRootNode();
        // A child of an unknown type and a scratchpad child are not nodes and yield no entry.
        root.appendChild (juce::ValueTree ("buffer"), nullptr);
        root.appendChild (juce::ValueTree (StateIds::scratchpad), nullptr);

        // A synth whose definition blob is removed and a voice table whose synth name is removed
        // are both dropped, so only the complete synth 12 is kept.
        auto noBlob = state.addSynth (10, TestPatches::sine());
        noBlob.removeProperty (StateIds::synthBlob, nullptr);
        auto noName = state.addVoices (11, TestPatches::sine());
        noName.removeProperty (StateIds::synthName, nullptr);
        state.addSynth (12, TestPatches::sine());

        const auto container = build (state);
        ASSERT_EQ (container->nodes.size(), 1u);
        EXPECT_EQ (container->nodes[0]->nodeID, 12);
        // The dropped voice table leaves nothing in voices either.
        EXPECT_TRUE (container->voices.empty());
    }

    TEST (NodeContainerBuild, SettingsComeFromMappingsAndChangedValues)
    {
        StateBuilder state;
        auto synth = state.addSynth (1001, TestPatches::sawFilter());
        // Ties control freq to bus 5, while the next line gives cutoff a plain value.
        StateBuilder::mapParameter (synth, "freq", 5);
        StateBuilder::setParameter (synth, "cutoff", 800.0);
        StateBuilder::setParameter (synth, "rq", 0.3f); // equal to its default: no setting

        const auto container = build (state);
        const auto& entry = *static_cast<const SynthNodeDescription*> (container->nodes[0]);

        // Settings are keyed by control index in the definition. freq is control 0, so busMappings
        // is {0 → 5}. cutoff is control 1, and 800 differs from its default, so controlValues is
        // {1 → 800}. rq is left out entirely.
        EXPECT_EQ (entry.busMappings, (std::unordered_map<int, int>{ { 0, 5 } }));
        EXPECT_EQ (entry.controlValues, (std::unordered_map<int, float>{ { 1, 800.0f } }));
    }

    TEST (NodeContainerBuild, VoiceRolesLatchedMappingsAndUnpitchedFreq)
    {
        struct Case
        {
            const char* description;
            bool pitched;
            int expectedFreqIdx;
            std::unordered_map<int, int> expectedMappings;
        };

        // In a pitched table freq takes the pitch role at index 0 and its mapping is dropped. In
        // an unpitched one freqIdx is -1 and freq is mapped like any other control, giving {0 →
        // 7}.
        const Case cases[] = {
            { "pitched: freq is a role", true, 0, {} },
            { "not pitched: freq is an ordinary mapped control", false, -1, { { 0, 7 } } },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.description);
            StateBuilder state;
            auto voices = state.addVoices (2000, TestPatches::gatedSine(), "0 127");
            voices.setProperty (StateIds::synthPitched, c.pitched, nullptr);
            StateBuilder::mapParameter (voices, "freq", 7);
            StateBuilder::mapParameter (voices, "amp", 5, true); // a role: never mapped
            StateBuilder::mapParameter (voices, "gate", 6);      // a role as well

            const auto container = build (state);
            const auto& table = *container->voices.at (0);
            // amp and gate keep indices 1 and 2 whatever the pitched flag says. The latched amp
            // mapping is not moved into latchedMappings, because amp is a role.
            EXPECT_EQ (table.freqIdx, c.expectedFreqIdx);
            EXPECT_EQ (table.ampIdx, 1);
            EXPECT_EQ (table.gateIdx, 2);
            EXPECT_EQ (table.busMappings, c.expectedMappings);
            EXPECT_TRUE (table.latchedMappings.empty());
        }
    }

    TEST (NodeContainerBuild, LatchedParameterGoesToLatchedMappings)
    {
        // A definition with no freq or amp: only cutoff at control 0 and gate at control 1, so
        // cutoff is an ordinary control.
        SynthDefWriter def ("latch");
        const auto controls = def.addControls ({ { "cutoff", 1000.0f }, { "gate", 0.0f } });
        def.addUnit ("Out", SynthDefWriter::control, { def.constant (0.0f), controls[0] }, 0);

        StateBuilder state;
        auto voices = state.addVoices (2000, def);
        // The fourth argument marks the mapping as latched. It lands in latchedMappings under
        // cutoff's index 0 and not in busMappings.
        StateBuilder::mapParameter (voices, "cutoff", 5, true);

        const auto container = build (state);
        EXPECT_EQ (container->voices.at (0)->latchedMappings, (std::unordered_map<int, int>{ { 0, 5 } }));
        EXPECT_TRUE (container->voices.at (0)->busMappings.empty());
    }

    TEST (NodeContainerBuild, NoteRangeTexts)
    {
        struct Case
        {
            const char* text;
            int low, high;
        };

        // Every separator ends a token, so a leading blank gives an empty first token.
        const Case cases[] = {
            { "36 60", 36, 60 }, { "48\t72", 48, 72 }, { " 48 72", 0, 48 }, { "", 0, 0 }, { "40", 40, 0 }
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.text);
            StateBuilder state;
            state.addVoices (2000, TestPatches::gatedSine(), c.text);
            const auto container = build (state);
            EXPECT_EQ (container->voices.at (0)->noteLow, c.low);
            EXPECT_EQ (container->voices.at (0)->noteHigh, c.high);
        }
    }

    TEST (NodeContainerBuild, OverlongSynthNamesAreCutAndStayTerminated)
    {
        StateBuilder state;
        auto synth = state.addSynth (1001, TestPatches::sine());
        // A 200-character name is longer than the fixed synthName buffer.
        synth.setProperty (StateIds::synthName, juce::String::repeatedString ("n", 200), nullptr);

        const auto container = build (state);
        const auto& entry = *static_cast<const SynthNodeDescription*> (container->nodes[0]);
        // strlen can only measure the cut name because it is still terminated. It keeps
        // synthNameSize - 1 characters and leaves the last byte for the terminator.
        EXPECT_EQ (std::strlen (entry.synthName), SynthNodeDescription::synthNameSize - 1);
    }

    //==============================================================================
    TEST (NodeTreeInServer, PreparationCreatesTheTreeInsideGroupOne)
    {
        SindralAudioProcessor processor;
        loadAndPrepare (processor, groupWithSynthAndVoices());

        // prepareToPlay must have created the world for any of the node lookups below.
        ASSERT_NE (processor.getWorld(), nullptr);
        // The tree sits in group 1 with the shape the container records: 1000 under 1, and its two
        // children under 1000.
        EXPECT_EQ (serverParentOf (processor, 1000), 1);
        EXPECT_EQ (serverParentOf (processor, 1001), 1000);
        EXPECT_EQ (serverParentOf (processor, 1002), 1000);
        // On the server the voice table is itself a group, not a single synth.
        EXPECT_TRUE (World_GetNode (processor.getWorld(), 1002)->mIsGroup);
        ASSERT_NE (processor.getNodeContainer(), nullptr);
        // The processor keeps the container it built, with the same three entries as the direct
        // build.
        EXPECT_EQ (processor.getNodeContainer()->nodes.size(), 3u);
    }

    TEST (NodeTreeInServer, ARestoredStateReplacesTheTreeAndKeepsGroupOne)
    {
        SindralAudioProcessor processor;
        loadAndPrepare (processor, groupWithSynthAndVoices());

        // A second state holding a single synth 3000 and no group.
        StateBuilder other;
        other.addSynth (3000, TestPatches::sawFilter());
        const auto blob = other.toBlob();
        // Restored while the world runs, it replaces the tree without another prepareToPlay.
        processor.setStateInformation (blob.getData(), (int) blob.getSize());

        // Every node of the first tree is gone from the world, not merely detached from group 1.
        for (const int gone : { 1000, 1001, 1002 })
            EXPECT_EQ (serverParentOf (processor, gone), -2) << gone;

        EXPECT_EQ (serverParentOf (processor, 3000), 1);
        // Group 1 is still under the root after the old tree is torn down.
        EXPECT_EQ (serverParentOf (processor, 1), 0);
    }

    TEST (NodeTreeInServer, ReleaseResourcesFreesTheNodesAndKeepsTheWorld)
    {
        SindralAudioProcessor processor;
        loadAndPrepare (processor, groupWithSynthAndVoices());
        processor.releaseResources();

        // The container is dropped and the tree's nodes are freed. The world and group 1 remain.
        EXPECT_EQ (processor.getNodeContainer(), nullptr);
        ASSERT_NE (processor.getWorld(), nullptr);
        EXPECT_EQ (serverParentOf (processor, 1000), -2);
        EXPECT_EQ (serverParentOf (processor, 1), 0);
    }

    TEST (NodeTreeInServer, WithoutAWorldAReloadKeepsTheContainer)
    {
        // Never prepared: there is no world and nothing to keep.
        SindralAudioProcessor unprepared;
        const auto blob = groupWithSynthAndVoices().toBlob();
        unprepared.setStateInformation (blob.getData(), (int) blob.getSize());
        // With no world, restoring a state builds no container.
        EXPECT_EQ (unprepared.getNodeContainer(), nullptr);

        // A world that has stopped running: the container that was installed stays, with its
        // nodes, and the restored tree is not built.
        SindralAudioProcessor processor;
        loadAndPrepare (processor, groupWithSynthAndVoices());
        const auto* installed = processor.getNodeContainer();
        ASSERT_NE (installed, nullptr);

        StateBuilder other;
        other.addSynth (3000, TestPatches::sawFilter());
        const auto otherBlob = other.toBlob();
        World* world = processor.getWorld();
        // mRunning is cleared only around the restore and set back before the checks run.
        world->mRunning = false;
        processor.setStateInformation (otherBlob.getData(), (int) otherBlob.getSize());
        world->mRunning = true;

        // The very same container object stays installed. Its nodes 1000 and 1001 are still in the
        // world, and 3000 was never made.
        EXPECT_EQ (processor.getNodeContainer(), installed);
        EXPECT_EQ (serverParentOf (processor, 1001), 1000);
        EXPECT_EQ (serverParentOf (processor, 3000), -2);
    }

    TEST (NodeTreeInServer, AParentThatIsNotAGroupIsLoggedAndEarlierNodesStay)
    {
        // The group's ID is taken by the synth before it, so its child has a synth as parent.
        StateBuilder state;
        // Synth 1001 is made first in group 1, so the group after it, which has the same ID,
        // resolves to that synth.
        state.addSynth (1001, TestPatches::sine());
        auto clash = state.addGroup (1001);
        state.addSynth (6001, TestPatches::sine(), clash);

        SindralAudioProcessor processor;
        loadAndPrepare (processor, state);

        // The earlier synth keeps its place. The child meant for the group is not made, and the
        // server's "Node is not a group" message reaches the processor's log.
        EXPECT_EQ (serverParentOf (processor, 1001), 1);
        EXPECT_EQ (serverParentOf (processor, 6001), -2);
        EXPECT_TRUE (processor.getLogger().getLines().joinIntoString ("").contains ("Node is not a group"));
    }

    TEST (NodeTreeInServer, ReservedNodeIDsAreRefusedAndTheOtherNodesKeptThroughRebuilds)
    {
        // -1 names whichever node the server made last, 0 the root and 1 group 1: none may be an
        // entry's, and nothing inside a group of such an ID, at any depth, has a group of the
        // tree either. One line names each refused entry, with what it takes along.
        struct Case
        {
            const char* description;
            std::function<void (StateBuilder&)> build;
            std::vector<juce::String> lines; // in tree order
            // Counts the refused entries together with every entry nested inside them.
            int numRefused;
        };

        // The shared end of each log line. The start of the line names the entry's ID and, for a
        // group, how many nodes inside it go along with it.
        const juce::String reserved = ": node IDs below 2 are the server's own";
        const Case cases[] = {
            { "a notenode of -1 before an fxnode",
              [] (StateBuilder& s)
              {
                  s.addVoices (-1, TestPatches::sineVoice());
                  s.addSynth (2000, TestPatches::sine());
              },
              { "Node -1 in group 1 not made" + reserved },
              1 },
            { "an fxnode of -1 before an fxnode",
              [] (StateBuilder& s)
              {
                  s.addSynth (-1, TestPatches::sine());
                  s.addSynth (2000, TestPatches::sine());
              },
              { "Node -1 in group 1 not made" + reserved },
              1 },
            { "an fxnode of 1 (group 1's) and a groupnode of 0 holding one",
              [] (StateBuilder& s)
              {
                  // Two separate top-level entries are refused here, so there are two log lines.
                  // Three entries are refused: synth 1, group 0 and the 2001 inside it.
                  s.addSynth (1, TestPatches::sine());
                  s.addSynth (2001, TestPatches::sine(), s.addGroup (0));
                  s.addSynth (2000, TestPatches::sine());
              },
              { "Node 1 in group 1 not made" + reserved,
                "Node 0 in group 1 not made, nor the 1 node inside it" + reserved },
              3 },
            { "a groupnode of -7 holding a notenode",
              [] (StateBuilder& s)
              {
                  s.addVoices (2001, TestPatches::sineVoice(), "0 127", s.addGroup (-7));
                  s.addSynth (2000, TestPatches::sine());
              },
              { "Node -7 in group 1 not made, nor the 1 node inside it" + reserved },
              2 },
            // Before, the group two levels down was refused for its parent but its fxnode was
            // tried in it: "Node is null" ended the tree, and 2000 was never made.
            { "a groupnode of -1 holding a group that holds an fxnode",
              [] (StateBuilder& s)
              {
                  // The count in the log takes the whole subtree: group 1000 and its synth 1001
                  // are the 2 nodes, and the -1 group itself makes 3 refused entries.
                  s.addSynth (1001, TestPatches::sine(), s.addGroup (1000, s.addGroup (-1)));
                  s.addSynth (2000, TestPatches::sine());
              },
              { "Node -1 in group 1 not made, nor the 2 nodes inside it" + reserved },
              3 },
            { "a notenode three levels below a groupnode of 0, beside a refused fxnode",
              [] (StateBuilder& s)
              {
                  auto outer = s.addGroup (0);
                  // Inside group 0 sit group 1000, its group 1100, voice table 1101 and synth 1:
                  // the 4 nodes of the line. With group 0 that makes 5 refused entries, and synth
                  // 1, being inside, gets no line of its own.
                  auto inner = s.addGroup (1100, s.addGroup (1000, outer));
                  s.addVoices (1101, TestPatches::sineVoice(), "0 127", inner);
                  s.addSynth (1, TestPatches::sine(), outer);
                  s.addSynth (2000, TestPatches::sine());
              },
              { "Node 0 in group 1 not made, nor the 4 nodes inside it" + reserved },
              5 },
            // A group of ID 1 refuses what is inside it, not the entries after it that group 1
            // holds as well.
            { "a groupnode of 1 holding an fxnode, then an fxnode",
              [] (StateBuilder& s)
              {
                  // The group of ID 1 and the 1001 inside it are refused, 2 in all, while 2000
                  // after it is made in group 1.
                  s.addSynth (1001, TestPatches::sine(), s.addGroup (1));
                  s.addSynth (2000, TestPatches::sine());
              },
              { "Node 1 in group 1 not made, nor the 1 node inside it" + reserved },
              2 },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.description);
            StateBuilder state;
            c.build (state);
            SindralAudioProcessor processor;
            loadAndPrepare (processor, state);
            ASSERT_NE (processor.getWorld(), nullptr);

            // Preparation, then two rebuilds: each installs the tree once, and nothing piles up.
            processor.reloadNodeContainer();
            processor.reloadNodeContainer();

            for (const auto& line : c.lines)
                EXPECT_EQ (servertest::countLogLines (processor, line), 3) << line;

            // Counting every " not made" line checks that no other entry was refused and that no
            // line was written twice in one install.
            EXPECT_EQ (servertest::countLogLines (processor, " not made"), 3 * (int) c.lines.size());

            const auto* container = processor.getNodeContainer();
            ASSERT_NE (container, nullptr);
            // The entries' made flags and isRefused must agree on the same count.
            EXPECT_EQ ((int) std::count_if (container->nodes.begin(), container->nodes.end(),
                                            [] (const NodeDescription* e) { return ! e->made; }),
                       c.numRefused);
            EXPECT_EQ ((int) std::count_if (container->nodes.begin(), container->nodes.end(),
                                            [] (const NodeDescription* e) { return e->isRefused(); }),
                       c.numRefused);

            // Only the fxnode 2000 was made, in group 1, and group 1 and the root are as a boot
            // left them.
            const auto* world = processor.getWorld();
            // A graph count of 1 and a group count of 2 mean only 2000 was made, and no group
            // besides the root and group 1.
            EXPECT_EQ (world->mNumGraphs, 1u);
            EXPECT_EQ (world->mNumGroups, 2u);
            EXPECT_EQ (serverParentOf (processor, 2000), 1);
            EXPECT_EQ (serverParentOf (processor, 1), 0);
            EXPECT_TRUE (World_GetNode (processor.getWorld(), 1)->mIsGroup);

            // A refused voice table plays nothing; before, -1 played its first note in whatever
            // the server had made last and then failed every note.
            juce::AudioBuffer<float> buffer (2, 512);
            // Three blocks, each with a note-on at sample 0 on notes 60, 61 and 62. No voice may
            // start, so the graph count stays at 1 and neither server error reaches the log.
            for (int block = 0; block < 3; ++block)
            {
                buffer.clear();
                juce::MidiBuffer midi;
                midi.addEvent (juce::MidiMessage::noteOn (1, 60 + block, (juce::uint8) 100), 0);
                processor.processBlock (buffer, midi);
            }

            EXPECT_EQ (world->mNumGraphs, 1u);
            const auto log = processor.getLogger().getLines().joinIntoString ("");
            EXPECT_FALSE (log.contains ("Node is not a group"));
            EXPECT_FALSE (log.contains ("Node is null"));
        }
    }

} // namespace nodeTreeTest
