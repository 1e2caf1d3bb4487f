// The state edited on one thread while another runs the host's audio blocks and a third
// reads the parameters as a host does: every edit arrives, and (under ThreadSanitizer)
// nothing races.
#include "SindralAudioProcessor.h"
#include "StateIds.h"
#include "support/StateBuilder.h"
#include "support/TestPatches.h"

#include <SC_Graph.h>
#include <SC_Prototypes.h>
#include <SC_World.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace concurrentEditTest
{
    using W = SynthDefWriter;
    // Drives one processor from three threads at once: the audio thread runs 64-sample host blocks
    // with a repeating note, a host thread keeps reading bus parameter 3's range and value, and
    // the main thread makes 300 rounds of edits to a synth parameter, the bus range, a sound
    // buffer and the node container. The audio thread stops only when the edits are done and at
    // least 3000 blocks have run. After the edits the main thread waits four more blocks and stops
    // both threads through editsDone. It then checks, under the server lock, that each edit's last
    // value reached the server and that no torn range was seen.
    constexpr int rangeBus = 3;
    constexpr int bufferNumber = 0;
    // A floor on audio blocks, so the audio thread runs even if the edits end early; at 64 samples
    // and 48 kHz, 3000 blocks are 4 seconds of audio.
    constexpr int minimumBlocks = 3000;
    // Also fixes the final expectations: the last level is 0.001 * 300 = 0.3, the last range is
    // -301 to 301, and buffer 0 holds 300.0 throughout.
    constexpr int numEdits = 300;

    // A definition whose sine output, scaled by the amp control, is written to bus 1.
    SynthDefWriter voice()
    {
        W def ("voice");
        const auto controls = def.addControls ({ { "freq", 440.0f }, { "amp", 0.1f }, { "gate", 1.0f } });
        const int osc = def.addUnit ("SinOsc", W::audio, { controls[0], def.constant (0.0f) }, 1);
        // The trailing argument selects the operator: osc's output times controls[1], the amp
        // control.
        const int scaled = def.addUnit ("BinaryOpUGen", W::audio, { W::output (osc), controls[1] }, 1, W::multiply);
        def.addUnit ("Out", W::audio, { def.constant (1.0f), W::output (scaled) }, 0);
        return def;
    }

    // Reads the control straight from the node's Graph, or -1 when the node is missing or is a
    // group; the only call here runs under the server lock.
    float controlOf (World* world, int32_t nodeID, int index)
    {
        Node* node = World_GetNode (world, nodeID);
        return node != nullptr && ! node->mIsGroup ? reinterpret_cast<Graph*> (node)->mControls[index] : -1.0f;
    }

    TEST (ConcurrentEdits, EveryEditArrivesWhileTheAudioThreadRunsThousandsOfBlocks)
    {
        StateBuilder builder;
        // Synth 1001 is the node whose control 0 the level edits drive; 1002 holds voices of the
        // definition above, which the audio thread's notes start and stop.
        builder.addSynth (1001, TestPatches::level());
        builder.addVoices (1002, voice());
        const auto blob = builder.toBlob();

        SindralAudioProcessor processor;
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        // The same rate and block size go to both calls, so the processor's own details match the
        // server it boots.
        processor.prepareToPlay (48000.0, 64);
        processor.setRateAndBufferSizeDetails (48000.0, 64);
        ASSERT_NE (processor.getWorld(), nullptr);

        auto root = processor.getState().getChildWithName (StateIds::rootnode);
        // Synth 1001's first parameter, whose value the end of the run reads back as control 0.
        auto level = root.getChild (0).getChildWithName (StateIds::parameters).getChild (0);
        // The bus-3 state entry and its parameter, both written below as two sources of one range.
        auto rangeEntry = processor.getState().getChildWithName (StateIds::controlbuses).getChild (rangeBus);
        auto* rangeParameter = processor.getBusParameter (rangeBus);
        // Starts symmetric with interval 0.01, so the host thread's check holds from its first
        // read.
        rangeParameter->setRange (parseRangeText ("-1 1 0.01"));

        std::atomic<bool> editsDone{ false };
        std::atomic<int> blocksRun{ 0 };
        std::atomic<int> badRanges{ 0 };

        std::thread audio (
            [&]
            {
                juce::AudioBuffer<float> buffer (8, 64);
                juce::MidiBuffer noteOn, noteOff, none;
                // Note on at sample 3 of every 32nd block and off at sample 30 sixteen blocks
                // later, so voices start and stop throughout the run.
                noteOn.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 3);
                noteOff.addEvent (juce::MidiMessage::noteOff (1, 60), 30);

                // blocksRun is published after every block, so the main thread can wait a given
                // number of blocks.
                for (int block = 0; ! editsDone.load() || block < minimumBlocks; ++block)
                {
                    buffer.clear();
                    processor.processBlock (buffer, block % 32 == 0 ? noteOn : block % 32 == 16 ? noteOff : none);
                    blocksRun.store (block + 1);
                }
            });

        // A host reading the parameter's range and value: every range written is symmetric
        // with interval 0.01, so any other sight is a range torn by a writer.
        std::thread host (
            [&]
            {
                while (! editsDone.load())
                {
                    const auto& range = rangeParameter->getNormalisableRange();
                    const float start = range.start, end = range.end, interval = range.interval;
                    // 0 to 1 with interval 0 is accepted as well, as the parameter's fallback
                    // range.
                    const bool fallback = start == 0.0f && end == 1.0f && interval == 0.0f;

                    if (! fallback && (start != -end || interval != 0.01f))
                        badRanges.fetch_add (1);

                    (void) static_cast<juce::AudioProcessorParameter*> (rangeParameter)->getValue();
                }
            });

        std::vector<float> samples (64);

        for (int i = 1; i <= numEdits; ++i)
        {
            // Level 0.001 * i; after round 300 synth 1001's control 0 must be 0.3.
            level.setProperty (StateIds::pCurrentValue, 0.001 * i, nullptr);

            // Two writes of the range in a row, as two controls mapped to one bus make them.
            rangeEntry.setProperty (StateIds::cbRange, juce::String (-i) + " " + juce::String (i) + " 0.01", nullptr);
            // The direct write comes second, so each round ends on -(i+1) to i+1, and the last
            // range is -301 to 301.
            rangeParameter->setRange (parseRangeText (juce::String (-i - 1) + " " + juce::String (i + 1) + " 0.01"));
            // Values step through 0.00, 0.01, ... 0.99 and repeat; at i = 300 it is 0, and the
            // final check compares the bus with whatever the parameter holds.
            rangeParameter->setValueNotifyingHost ((float) (i % 100) / 100.0f);

            // Every sample of round i is i, so both ends of buffer 0 read 300 after the last
            // round.
            std::fill (samples.begin(), samples.end(), (float) i);
            processor.runOnWorld (
                [&] { processor.getServerHandle().setBuffer (bufferNumber, 1, 64, samples.data(), 48000.0); });

            // Every 25th round reloads the node container, 12 times in all, while blocks keep
            // running.
            if (i % 25 == 0)
                processor.reloadNodeContainer();

            std::this_thread::yield();
        }

        // The last command and bus value reach the server in the blocks that follow.
        const int blocksAtEnd = blocksRun.load();

        // Four blocks after the last edit give the queued commands and bus value time to be run by
        // the audio thread.
        while (blocksRun.load() < blocksAtEnd + 4)
            std::this_thread::yield();

        // The host thread stops at once; the audio thread stops once it has also passed 3000
        // blocks.
        editsDone.store (true);
        audio.join();
        host.join();

        EXPECT_GE (blocksRun.load(), minimumBlocks);
        EXPECT_EQ (badRanges.load(), 0);
        // An empty ring shows that every queued command was run, not just queued.
        EXPECT_EQ (processor.getCommandRing().getNumReady(), 0);

        const auto& range = rangeParameter->getNormalisableRange();
        EXPECT_EQ (range.start, (float) -numEdits - 1);
        EXPECT_EQ (range.end, (float) numEdits + 1);

        const juce::ScopedLock lock (processor.getServerLock());
        World* world = processor.getWorld();
        EXPECT_FLOAT_EQ (controlOf (world, 1001, 0), 0.001f * numEdits);
        // The bus equals the parameter exactly, whatever value i % 100 left it at.
        EXPECT_EQ (world->mControlBus[rangeBus], rangeParameter->get());
        EXPECT_EQ (world->mSndBufs[bufferNumber].data[0], (float) numEdits);
        EXPECT_EQ (world->mSndBufs[bufferNumber].data[63], (float) numEdits);
    }

} // namespace concurrentEditTest
