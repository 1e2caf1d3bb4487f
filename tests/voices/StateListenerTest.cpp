// State edits that reach the running server through the command ring, the control-bus
// parameters and the folder watcher.
#include "server/ServerTestSupport.h"

#include <SC_Graph.h>
#include <SC_Prototypes.h>
#include <SC_World.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace servertest;

namespace stateListenerTest
{
    // Exercises the listeners that turn state edits into effects on a running server. A fixture
    // writes a sine definition to a temporary folder set as the definition path, boots, and makes
    // synth 1001; fxnode entries under rootnode point at it. A changed pCurrentValue queues a
    // command in the command ring, run by a host block or executeCommands under the server lock;
    // tests cover the time window for queuing, a full ring, missing nodes and bad control indices.
    // Others show bus names and ranges reaching the bus parameters at once, the folder watcher
    // following server settings, and needsNodeSync.
    constexpr int32_t fxNodeID = 1001;

    class StateListener : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Written before the path is set, so the folder already holds the definition that boot
            // makes node 1001 from.
            ASSERT_TRUE (sineDefinition().writeToFile (definitions.child ("sine.scsyndef")));
            serverRoot (processor).setProperty (StateIds::srvSynthDefPath, juce::String (definitions.path()), nullptr);
        }

        /** Boots with 64-sample host blocks: a threshold of 750 ms since the last block. */
        void boot (int samplesPerBlock = 64)
        {
            processor.prepareToPlay (48000.0, samplesPerBlock);
            ASSERT_NE (processor.getWorld(), nullptr);
            const juce::ScopedLock lock (processor.getServerLock());
            // newSynth returns the new node's ID, which must be 1001.
            ASSERT_EQ (processor.getServerHandle().newSynth ("sine", fxNodeID, 1, nullptr, 0), fxNodeID);
        }

        /** An fxnode entry under rootnode for the synth made at boot, with three parameters. */
        juce::ValueTree addFxEntry (juce::var nodeID = fxNodeID)
        {
            juce::ValueTree fx (StateIds::fxnode);

            // A void nodeID leaves nodeid unset, for an entry without one.
            if (! nodeID.isVoid())
                fx.setProperty (StateIds::nodeid, nodeID, nullptr);

            juce::ValueTree parameters (StateIds::parameters);

            for (int i = 0; i < 3; ++i)
            {
                juce::ValueTree parameter (StateIds::parameter);
                // pIdx 0, 1 and 2 are the synth's control indices.
                parameter.setProperty (StateIds::pIdx, i, nullptr);
                parameters.appendChild (parameter, nullptr);
            }

            fx.appendChild (parameters, nullptr);
            processor.getState().getChildWithName (StateIds::rootnode).appendChild (fx, nullptr);
            // The returned tree shares its data with the state, so edits on it are edits of the
            // state.
            return fx;
        }

        float control (int32_t nodeID, int index)
        {
            // Expects the node to exist and reads its control without taking the server lock.
            auto* graph = reinterpret_cast<Graph*> (World_GetNode (processor.getWorld(), nodeID));
            return graph->mControls[index];
        }

        /** One host block of 64 samples: it runs the queued commands. */
        void runHostBlock()
        {
            juce::AudioBuffer<float> buffer (2, 64);
            buffer.clear();
            juce::MidiBuffer midi;
            processor.processBlock (buffer, midi);
        }

        void executeCommands()
        {
            const juce::ScopedLock lock (processor.getServerLock());
            // Runs what is queued, as a host block would, but fails the test on any exception
            // instead of logging it.
            processor.getCommandRing().executeReady (processor, [] (const std::exception& e) { FAIL() << e.what(); });
        }

        TempFolder definitions;
        SindralAudioProcessor processor;
    };

    TEST_F (StateListener, AChangedCurrentValueSetsTheNodesControlAtTheNextBlock)
    {
        boot();
        auto fx = addFxEntry();
        fx.getChild (0).getChild (2).setProperty (StateIds::pCurrentValue, 0.75, nullptr);

        // One command queued; the node keeps its old value until it runs.
        EXPECT_EQ (processor.getCommandRing().getNumReady(), 1);
        EXPECT_EQ (control (fxNodeID, 2), 0.0f);
        executeCommands();
        EXPECT_EQ (control (fxNodeID, 2), 0.75f);
        EXPECT_EQ (processor.getCommandRing().getNumReady(), 0);
    }

    TEST_F (StateListener, ValuesWithoutANodeOrWithoutARecentBlockAreNotQueued)
    {
        boot (512);
        // Without a nodeid the entry reads -1; a parameter with no grandparent is no node either.
        addFxEntry (juce::var()).getChild (0).getChild (1).setProperty (StateIds::pCurrentValue, 0.5, nullptr);
        // An explicit nodeid of -1 is treated the same as none.
        addFxEntry (-1).getChild (0).getChild (1).setProperty (StateIds::pCurrentValue, 0.5, nullptr);
        juce::ValueTree loose (StateIds::parameters);
        loose.appendChild (juce::ValueTree (StateIds::parameter), nullptr);
        processor.getState().appendChild (loose, nullptr);
        loose.getChild (0).setProperty (StateIds::pCurrentValue, 0.5, nullptr);
        EXPECT_EQ (processor.getCommandRing().getNumReady(), 0);

        // 93.75 ms after the last block at 48000 Hz and 512 samples, the ring is no longer read.
        auto fx = addFxEntry();
        // 48000 / 512 = 93.75 ms, more than four blocks' 4 * 512 / 48 = 42.7 ms, so the rate over
        // the block size sets the threshold.
        EXPECT_EQ (processor.getRealTimeThresholdMs(), 93.75);
        // 200 ms without a block is past 93.75 ms, so the next edit is not queued.
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
        fx.getChild (0).getChild (1).setProperty (StateIds::pCurrentValue, 0.5, nullptr);
        EXPECT_EQ (processor.getCommandRing().getNumReady(), 0);
    }

    TEST_F (StateListener, AnEditBetweenTwoHostBlocksReachesTheNodeAtLargeBlocksToo)
    {
        // The wait is four host blocks' time, never less than the rate over the block size.
        struct Case
        {
            int blockSize;
            double thresholdMs;
        };

        // For 4096 samples four blocks take 4 * 4096 / 48 = 341.3 ms, more than 48000 / 4096 =
        // 11.7, so the block time wins.
        const Case cases[] = { { 512, 93.75 }, { 4096, 4.0 * 4096.0 / 48.0 } };
        boot (cases[0].blockSize);
        auto parameter = addFxEntry().getChild (0).getChild (2);

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.blockSize);
            processor.prepareToPlay (48000.0, c.blockSize);
            processor.setRateAndBufferSizeDetails (48000.0, c.blockSize);
            EXPECT_DOUBLE_EQ (processor.getRealTimeThresholdMs(), c.thresholdMs);

            juce::AudioBuffer<float> buffer (2, c.blockSize);
            juce::MidiBuffer midi;

            // Edited as long after the last block as blocks of this size come apart. A loaded
            // machine may hold this thread past the threshold between the block and the edit: such
            // an attempt shows nothing and is made again, with another value.
            constexpr int attempts = 20;
            bool editedInTime = false;

            for (int attempt = 0; attempt < attempts && ! editedInTime; ++attempt)
            {
                // Each attempt sets a new value, so a success cannot show an earlier attempt's
                // value.
                const float value = (float) (c.blockSize + attempt);
                buffer.clear();
                const double blockStartMs = juce::Time::getMillisecondCounterHiRes();
                processor.processBlock (buffer, midi);
                // Sleeps one block's length in whole milliseconds: 10 ms for 512 samples, 85 ms
                // for 4096.
                std::this_thread::sleep_for (std::chrono::milliseconds (c.blockSize * 1000 / 48000));
                parameter.setProperty (StateIds::pCurrentValue, (double) value, nullptr);
                // Timed from the block's start, so the attempt counts only if the edit came within
                // the threshold.
                editedInTime = juce::Time::getMillisecondCounterHiRes() - blockStartMs < c.thresholdMs;
                buffer.clear();
                // The second block runs the command the edit queued.
                processor.processBlock (buffer, midi);

                if (editedInTime)
                    EXPECT_EQ (control (fxNodeID, 2), value);
            }

            EXPECT_TRUE (editedInTime) << "no edit came within " << c.thresholdMs << " ms of a block in " << attempts
                                       << " attempts";
        }
    }

    TEST_F (StateListener, AFullRingLosesFurtherChangesUntilItIsRead)
    {
        boot();
        auto parameter = addFxEntry().getChild (0).getChild (1);

        for (int i = 1; i <= SindralAudioProcessor::commandRingSize; ++i)
            parameter.setProperty (StateIds::pCurrentValue, (double) i, nullptr);

        // commandRingSize edits reach a ring that holds one fewer, so the last is lost and control
        // 1 ends at commandRingSize - 1.
        EXPECT_EQ (processor.getCommandRing().getNumReady(), SindralAudioProcessor::commandRingSize - 1);
        executeCommands();
        EXPECT_EQ (control (fxNodeID, 1), (float) (SindralAudioProcessor::commandRingSize - 1));

        // Once read, the ring takes commands again.
        parameter.setProperty (StateIds::pCurrentValue, 5000.0, nullptr);
        executeCommands();
        EXPECT_EQ (control (fxNodeID, 1), 5000.0f);
    }

    TEST_F (StateListener, ACommandForAVanishedNodeCostsOnlyItselfInEitherOrder)
    {
        boot();
        auto fx = addFxEntry();
        // Node 4242 is never made on the server.
        auto gone = addFxEntry (4242);

        struct Case
        {
            const char* what;
            bool vanishedFirst;
            float value;
        };

        const Case cases[] = {
            { "the vanished node's edit first", true, 0.5f },
            { "the live node's edit first", false, 0.25f },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            runHostBlock(); // the edits count as made while blocks run
            auto& first = c.vanishedFirst ? gone : fx;
            auto& second = c.vanishedFirst ? fx : gone;
            first.getChild (0).getChild (0).setProperty (StateIds::pCurrentValue, c.value, nullptr);
            second.getChild (0).getChild (0).setProperty (StateIds::pCurrentValue, c.value, nullptr);
            // Both queued: queuing does not check that the node exists.
            ASSERT_EQ (processor.getCommandRing().getNumReady(), 2);

            std::vector<std::string> failures;
            {
                const juce::ScopedLock lock (processor.getServerLock());
                // Collects exceptions rather than failing: the vanished node's command throws and
                // the live one's still runs, whichever is first.
                processor.getCommandRing().executeReady (processor, [&] (const std::exception& e)
                                                         { failures.push_back (e.what()); });
            }

            EXPECT_EQ (failures, std::vector<std::string>{ "Node is null" });
            EXPECT_EQ (processor.getCommandRing().getNumReady(), 0);
            EXPECT_EQ (control (fxNodeID, 0), c.value);
        }

        // Through the host block, which logs the failure.
        runHostBlock();
        gone.getChild (0).getChild (0).setProperty (StateIds::pCurrentValue, 0.125, nullptr);
        fx.getChild (0).getChild (0).setProperty (StateIds::pCurrentValue, 0.125, nullptr);
        ASSERT_EQ (processor.getCommandRing().getNumReady(), 2);
        runHostBlock();
        EXPECT_EQ (control (fxNodeID, 0), 0.125f);
        // A host block logs the exception with this prefix, and only once.
        EXPECT_EQ (countLogLines (processor, "!!! Catching exception on dsp thread: Node is null"), 1);
    }

    TEST_F (StateListener, ControlIndicesOutsideTheSynthChangeNothing)
    {
        boot();
        auto parameters = addFxEntry().getChild (0);

        // 3 and 99 lie beyond the synth's three controls and -5 below them; each queues a command,
        // yet controls 0 to 2 keep the values they had at boot.
        for (const int index : { 3, 99, -5 })
        {
            juce::ValueTree parameter (StateIds::parameter);
            parameter.setProperty (StateIds::pIdx, index, nullptr);
            parameters.appendChild (parameter, nullptr);
            parameter.setProperty (StateIds::pCurrentValue, 7.0, nullptr);
        }

        ASSERT_EQ (processor.getCommandRing().getNumReady(), 3);
        executeCommands();
        EXPECT_EQ (control (fxNodeID, 0), 440.0f);
        EXPECT_EQ (control (fxNodeID, 1), 0.1f);
        EXPECT_EQ (control (fxNodeID, 2), 0.0f);
    }

    TEST_F (StateListener, BusLabelsAndRangesReachTheParametersAtOnce)
    {
        // No boot: bus names and ranges act on the parameters, not the server.
        auto buses = processor.getState().getChildWithName (StateIds::controlbuses);
        auto* param = processor.getBusParameter (3);
        // The value must come through a change of range unchanged.
        const float stored = param->get();

        // Range text is start, end and interval, as the checks below read it.
        buses.getChild (3).setProperty (StateIds::cbRange, "-12 12 0.01", nullptr);
        buses.getChild (3).setProperty (StateIds::cbName, "Cutoff", nullptr);

        EXPECT_EQ (param->getNormalisableRange().start, -12.0f);
        EXPECT_EQ (param->getNormalisableRange().end, 12.0f);
        EXPECT_FLOAT_EQ (param->getNormalisableRange().interval, 0.01f);
        EXPECT_EQ (param->getName (100), "Cutoff");
        EXPECT_EQ (param->get(), stored);

        // The parameter is chosen by cbIdx; one outside 0 to 61 changes nothing.
        buses.getChild (4).setProperty (StateIds::cbIdx, 62, nullptr);
        buses.getChild (4).setProperty (StateIds::cbName, "Lost", nullptr);
        buses.getChild (4).setProperty (StateIds::cbRange, "5 6 1", nullptr);
        // -1 lies below the range, so this name is dropped as well.
        buses.getChild (5).setProperty (StateIds::cbIdx, -1, nullptr);
        buses.getChild (5).setProperty (StateIds::cbName, "Lost", nullptr);

        for (int i = 0; i < SindralAudioProcessor::numControlBusParameters; ++i)
        {
            EXPECT_NE (processor.getBusParameter (i)->getName (100), "Lost");
            // Only bus 3 took a range; every other start stays at 0.
            EXPECT_EQ (processor.getBusParameter (i)->getNormalisableRange().start, i == 3 ? -12.0f : 0.0f);
        }

        // Child 6 now claims index 0, so its next name goes to parameter 0.
        buses.getChild (6).setProperty (StateIds::cbIdx, 0, nullptr);
        buses.getChild (6).setProperty (StateIds::cbName, "Moved", nullptr);
        EXPECT_EQ (processor.getBusParameter (0)->getName (100), "Moved");
    }

    TEST_F (StateListener, WatcherFollowsTheFolderSettings)
    {
        auto server = serverRoot (processor);
        const auto& watcher = processor.getSynthDefWatcher();

        // Auto reload on with a path set starts a 1000 ms timer on that folder.
        server.setProperty (StateIds::srvAutoReloadSynthDefs, true, nullptr);
        EXPECT_TRUE (watcher.isTimerRunning());
        EXPECT_EQ (watcher.getFolder(), juce::File (juce::String (definitions.path())));
        EXPECT_EQ (watcher.getTimerInterval(), 1000);

        // Clearing the path stops the watcher and clears its folder, even with auto reload on.
        server.setProperty (StateIds::srvSynthDefPath, juce::String(), nullptr);
        EXPECT_FALSE (watcher.isTimerRunning());
        EXPECT_EQ (watcher.getFolder(), juce::File());

        // With auto reload off, setting the path again leaves the watcher stopped and without a
        // folder.
        server.setProperty (StateIds::srvAutoReloadSynthDefs, false, nullptr);
        server.setProperty (StateIds::srvSynthDefPath, juce::String (definitions.path()), nullptr);
        EXPECT_FALSE (watcher.isTimerRunning());
        EXPECT_EQ (watcher.getFolder(), juce::File());
    }

    TEST (NodeSync, HoldsForTheNodeTreeOnlyWhileAlwaysSyncIsOn)
    {
        SindralAudioProcessor processor;
        auto& state = processor.getState();
        auto rootNode = state.getChildWithName (StateIds::rootnode);
        juce::ValueTree group (StateIds::groupnode);
        juce::ValueTree fx (StateIds::fxnode);
        juce::ValueTree parameters (StateIds::parameters);
        fx.appendChild (parameters, nullptr);
        group.appendChild (fx, nullptr);
        rootNode.appendChild (group, nullptr);
        // Named rootnode but not part of the state, so it must not count.
        const juce::ValueTree detached (StateIds::rootnode);

        struct Case
        {
            const char* what;
            juce::ValueTree tree;
            bool below;
        };

        // below marks trees at or under rootnode: the root, a group, and parameters under an
        // fxnode.
        const Case cases[] = {
            { "rootnode", rootNode, true },
            { "groupnode", group, true },
            { "parameters below an fxnode", parameters, true },
            { "controlbuses", state.getChildWithName (StateIds::controlbuses), false },
            { "a controlbus", state.getChildWithName (StateIds::controlbuses).getChild (0), false },
            { "the top node", state, false },
            { "a tree outside the state", detached, false },
        };

        for (const bool alwaysSync : { true, false })
        {
            serverRoot (processor).setProperty (StateIds::srvAlwaysSyncNodes, alwaysSync, nullptr);

            for (const auto& c : cases)
                EXPECT_EQ (processor.needsNodeSync (c.tree), alwaysSync && c.below)
                    << c.what << ", always sync " << alwaysSync;
        }

        // With the option removed entirely, sync counts as off.
        serverRoot (processor).removeProperty (StateIds::srvAlwaysSyncNodes, nullptr);
        EXPECT_FALSE (processor.needsNodeSync (rootNode));
    }

} // namespace stateListenerTest
