// A server block or an edit that throws, and the overrun mute: the processor keeps sounding, logs a
// repeated cause once, and stays muted through rebuilds until it is prepared again.
#include "SindralAudioProcessor.h"
#include "StateIds.h"
#include "audiothread/OverrunMute.h"
#include "audiothread/ServerBlockStager.h"
#include "support/StateBuilder.h"
#include "support/TestPatches.h"

#include <SC_FifoMsg.h>
#include <SC_Prototypes.h>
#include <SC_World.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace serverBlockFailureTest
{
    using W = SynthDefWriter;

    // Out.ar(0, SinOsc.ar(0, pi / 2) * 0.5): 0.5 from the first sample on; a control "level"
    // that nothing reads gives the commands a target.
    SynthDefWriter constantHalf()
    {
        W def ("half");
        def.addControls ({ { "level", 0.0f } });
        const int osc = def.addUnit ("SinOsc", W::audio, { def.constant (0.0f), def.constant (1.5707964f) }, 1);
        const int half =
            def.addUnit ("BinaryOpUGen", W::audio, { W::output (osc), def.constant (0.5f) }, 1, W::multiply);
        def.addUnit ("Out", W::audio, { def.constant (0.0f), W::output (half), W::output (half) }, 0);
        return def;
    }

    SynthDefWriter gatedVoice()
    {
        W def ("voice");
        const auto controls = def.addControls ({ { "freq", 440.0f }, { "amp", 0.1f }, { "gate", 1.0f } });
        const int osc = def.addUnit ("SinOsc", W::audio, { controls[0], def.constant (0.0f) }, 1);
        const int scaled = def.addUnit ("BinaryOpUGen", W::audio, { W::output (osc), controls[1] }, 1, W::multiply);
        def.addUnit ("Out", W::audio, { def.constant (2.0f), W::output (scaled) }, 0);
        return def;
    }

    using TestPatches::passThrough;

    // Out.ar(1, SinOsc.ar(0, pi / 2) * gate): 1 while the gate is open, 0 once it closes.
    SynthDefWriter gatedOne()
    {
        W def ("gatedOne");
        const auto controls = def.addControls ({ { "gate", 1.0f } });
        const int osc = def.addUnit ("SinOsc", W::audio, { def.constant (0.0f), def.constant (1.5707964f) }, 1);
        const int gated = def.addUnit ("BinaryOpUGen", W::audio, { W::output (osc), controls[0] }, 1, W::multiply);
        def.addUnit ("Out", W::audio, { def.constant (1.0f), W::output (gated) }, 0);
        return def;
    }

    // Out.kr(100, level): a control to edit and nothing to hear.
    SynthDefWriter silentControl()
    {
        W def ("silent");
        const auto controls = def.addControls ({ { "level", 0.0f } });
        def.addUnit ("Out", W::control, { def.constant (100.0f), controls[0] }, 0);
        return def;
    }

    void load (SindralAudioProcessor& processor, const StateBuilder& state)
    {
        const auto blob = state.toBlob();
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
    }

    /** Restores @p state and prepares for host blocks of one server block each. */
    void prepareWith (SindralAudioProcessor& processor, const StateBuilder& state)
    {
        load (processor, state);
        processor.prepareToPlay (48000.0, 64);
        processor.setRateAndBufferSizeDetails (48000.0, 64);
    }

    int countLines (SindralAudioProcessor& processor, const juce::String& text)
    {
        int count = 0;

        for (const auto& line : processor.getLogger().getLines())
            count += line.contains (text) ? 1 : 0;

        return count;
    }

    /** One host block of 64 silent input samples, with a note-on at offset 10 when asked;
        returns output channel 0.
    */
    std::vector<float> runBlock (SindralAudioProcessor& processor, bool withNote)
    {
        juce::AudioBuffer<float> buffer (8, 64);
        buffer.clear();
        juce::MidiBuffer midi;

        if (withNote)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 10);

        processor.processBlock (buffer, midi);
        return { buffer.getReadPointer (0), buffer.getReadPointer (0) + 64 };
    }

    /** How many samples of @p output are not @p level (to the precision of a sine at pi/2). */
    int samplesOff (const std::vector<float>& output, float level)
    {
        int off = 0;

        for (float sample : output)
            off += std::abs (sample - level) <= 1.0e-6f ? 0 : 1;

        return off;
    }

    /** Every host channel of an 8-channel buffer matched to its staging channel. */
    ServerBlockStager::HostChannels allChannels()
    {
        return { { 0, 1, 2, 3 }, { 0, 1, 2, 3, 4, 5, 6, 7 } };
    }

    int numSynths (SindralAudioProcessor& processor)
    {
        const juce::ScopedLock lock (processor.getServerLock());
        return (int) processor.getWorld()->mNumGraphs;
    }

    // Every call of 16 server blocks takes a microsecond or more and so overruns a budget
    // of 1024 samples at 10^12 Hz; 64 calls in a row mute.
    void overload (SindralAudioProcessor& processor)
    {
        processor.setRateAndBufferSizeDetails (1.0e12, 1024);
        juce::AudioBuffer<float> buffer (8, 1024);
        juce::MidiBuffer midi;

        for (int i = 0; i < 64; ++i)
            processor.processBlock (buffer, midi);

        processor.setRateAndBufferSizeDetails (48000.0, 64);
    }

    TEST (ServerBlockFailure, ANoteWithoutAGroupIsDroppedAndTheNextBlocksRunAndSound)
    {
        // The voice group's ID is taken by the fxnode, so no note-on finds a group to play in.
        StateBuilder state;
        state.addSynth (1001, constantHalf());
        state.addVoices (1001, gatedVoice());
        SindralAudioProcessor processor;
        prepareWith (processor, state);

        runBlock (processor, false);

        for (int block = 0; block < 50; ++block)
        {
            SCOPED_TRACE (block);
            EXPECT_EQ (samplesOff (runBlock (processor, block % 2 == 0), 0.5f), 0);
        }

        // Each note is one line, written by the world's non-real-time thread; releasing the
        // resources writes what it has not written yet.
        processor.releaseResources();
        EXPECT_EQ (countLines (processor, "Note 60 dropped: its voice group 1001 is a synth, not a group"), 25);
        EXPECT_EQ (countLines (processor, "!!! Catching exception on dsp thread"), 0);
    }

    TEST (ServerBlockFailure, AFailingEditStillStagesItsBlockAndItsNoteOffReleasesTheVoice)
    {
        // Node 1003 is freed behind the processor's back, as /n_free or a done action frees a
        // node; the edit of its control then fails in the host block that also carries the
        // note-off of the voice that sounds since block 0.
        StateBuilder state;
        state.addSynth (1001, passThrough());
        state.addVoices (1002, gatedOne());
        state.addSynth (1003, silentControl());
        SindralAudioProcessor processor;
        prepareWith (processor, state);

        constexpr int numBlocks = 10, failingBlock = 4, n = 64;
        std::vector<float> input, output[2];

        for (int block = 0; block < numBlocks; ++block)
        {
            if (block == failingBlock)
            {
                ASSERT_TRUE (processor.runOnWorld ([&] { Node_Delete (World_GetNode (processor.getWorld(), 1003)); }));
                processor.getState()
                    .getChildWithName (StateIds::rootnode)
                    .getChild (2)
                    .getChildWithName (StateIds::parameters)
                    .getChild (0)
                    .setProperty (StateIds::pCurrentValue, 0.25, nullptr);
                ASSERT_EQ (processor.getCommandRing().getNumReady(), 1);
            }

            juce::AudioBuffer<float> buffer (2, n);
            buffer.clear();

            for (int i = 0; i < n; ++i)
            {
                input.push_back ((float) (input.size() + 1) / 1024.0f);
                buffer.setSample (0, i, input.back());
            }

            juce::MidiBuffer midi;

            if (block == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);

            if (block == failingBlock)
                midi.addEvent (juce::MidiMessage::noteOff (1, 60), 20);

            processor.processBlock (buffer, midi);

            for (int ch = 0; ch < 2; ++ch)
                output[ch].insert (output[ch].end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + n);
        }

        EXPECT_EQ (countLines (processor, "!!! Catching exception on dsp thread: Node is null"), 1);
        EXPECT_EQ (processor.getCommandRing().getNumReady(), 0);

        // The server's output, 64 samples late, in the failing block too.
        for (size_t j = 0; j < output[0].size(); ++j)
            ASSERT_EQ (output[0][j], j < 64 ? 0.0f : input[j - 64]) << "sample " << j;

        // The voice sounds from server block 0 and is released in server block 4, whose output
        // the host gets a block later: its control-rate gate falls across that block.
        const auto voiceAt = [&] (int block, int i) { return output[1][(size_t) (block * n + i)]; };

        for (int block = 0; block < numBlocks; ++block)
        {
            SCOPED_TRACE (block);

            for (int i = 0; i < n; ++i)
            {
                if (block == 0 || block > failingBlock + 1)
                    ASSERT_EQ (voiceAt (block, i), 0.0f) << "sample " << i;
                else if (block <= failingBlock)
                    ASSERT_NEAR (voiceAt (block, i), 1.0f, 1.0e-6f) << "sample " << i;
            }
        }

        EXPECT_GT (voiceAt (failingBlock + 1, 0), 0.9f);
        EXPECT_LT (voiceAt (failingBlock + 1, n - 1), 0.1f);
    }

    TEST (ServerBlockFailure, AThrowingServerBlockRunsOnceMoreWithoutItsEventsBeforeNewSamplesAreStaged)
    {
        StateBuilder state;
        state.addSynth (1001, constantHalf());
        state.addVoices (1002, gatedVoice());
        SindralAudioProcessor processor;
        load (processor, state);
        processor.prepareToPlay (48000.0, 64);

        auto& stager = processor.getServerBlockStager();
        World* world = processor.getWorld();
        auto* driver = SC_PluginAudioDriver::of (world);
        ASSERT_NE (driver, nullptr);
        const juce::ScopedLock lock (processor.getServerLock());

        // A message for the engine that throws when the driver step performs it, once.
        FifoMsg failing;
        failing.Set (
            world,
            [] (FifoMsg* message)
            {
                message->mPerformFunc = nullptr;
                throw std::runtime_error ("engine message failed");
            },
            nullptr, nullptr);
        ASSERT_TRUE (driver->SendMsgToEngine (failing));

        juce::AudioBuffer<float> buffer (8, 64);
        buffer.clear();
        juce::MidiBuffer withNote;
        withNote.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 10);
        const int blocksBefore = driver->getLoopUpdateCount();

        try
        {
            stager.stageHostBlock (buffer, withNote, allChannels());
            FAIL() << "the server block did not throw";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ (e.what(), "engine message failed");
        }

        // The block stays due and its event, which made its voice, is gone.
        EXPECT_EQ (stager.getBlockPhase(), 64);
        EXPECT_EQ (stager.getNumPendingMidi(), 0);
        EXPECT_EQ (world->mNumGraphs, 2u);
        EXPECT_EQ (driver->getLoopUpdateCount(), blocksBefore + 1);

        // The next host block runs the due block first, without the note again, then its own.
        juce::MidiBuffer none;
        buffer.clear();
        EXPECT_NO_THROW (stager.stageHostBlock (buffer, none, allChannels()));
        EXPECT_EQ (driver->getLoopUpdateCount(), blocksBefore + 3);
        EXPECT_EQ (stager.getBlockPhase(), 0);
        EXPECT_EQ (world->mNumGraphs, 2u);
        EXPECT_EQ (samplesOff ({ stager.getOutputStaging()[0], stager.getOutputStaging()[0] + 64 }, 0.5f), 0);
    }

    TEST (ServerBlockFailure, TheMuteCountsOverrunsInARowAndNeedsANodeTree)
    {
        // Without a world the mute frees nothing; only its count and its flag are seen here.
        struct Case
        {
            const char* what;
            std::vector<double> loads; // elapsed ÷ budget of each call
            bool withContainer;
            bool muted;
            int overrunCount;
        };

        const auto repeat = [] (double load, int count, std::vector<double> tail = {})
        {
            std::vector<double> loads ((size_t) count, load);
            loads.insert (loads.end(), tail.begin(), tail.end());
            return loads;
        };

        const Case cases[] = {
            { "63 overruns in a row are tolerated", repeat (4.5, 63), true, false, 63 },
            { "the 64th mutes", repeat (4.5, 64), true, true, 64 },
            { "exactly four times the budget is no overrun", repeat (4.0, 100), true, false, 0 },
            { "one call within budget starts the count over", repeat (5.0, 63, repeat (1.0, 1, repeat (5.0, 63))), true,
              false, 63 },
            { "the count goes on while muted", repeat (5.0, 70), true, true, 70 },
            { "without a node tree it never mutes", repeat (100.0, 200), false, false, 200 },
        };

        SuperLogger logger;

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            NodeContainer container;
            OverrunMute mute;

            for (double load : c.loads)
                mute.countCall (load * 0.001, 0.001, c.withContainer ? &container : nullptr, nullptr, logger);

            EXPECT_EQ (mute.isMuted(), c.muted);
            EXPECT_EQ (mute.getOverrunCount(), c.overrunCount);

            mute.reset();
            EXPECT_FALSE (mute.isMuted());
            EXPECT_EQ (mute.getOverrunCount(), 0);
        }

        EXPECT_DOUBLE_EQ (OverrunMute::budgetFor (512, 48000.0), 512.0 / 48000.0);
        EXPECT_DOUBLE_EQ (OverrunMute::budgetFor (512, 1.0), 512.0);
        EXPECT_DOUBLE_EQ (OverrunMute::budgetFor (0, 48000.0), 0.0);
    }

    TEST (ServerBlockFailure, TheMuteFreesHeldVoicesAndTheTreeButKeepsGroupOne)
    {
        StateBuilder state;
        auto group = state.addGroup (1000);
        state.addSynth (1001, constantHalf(), group);
        state.addVoices (1002, gatedVoice(), "0 127", group);
        SindralAudioProcessor processor;
        prepareWith (processor, state);

        runBlock (processor, true);
        runBlock (processor, false);
        ASSERT_EQ (numSynths (processor), 2);
        const auto* voices = processor.getNodeContainer()->voices[0];
        ASSERT_NE (voices->nodeByKey[60], 0);

        overload (processor);
        ASSERT_TRUE (processor.isMuted());

        {
            const juce::ScopedLock lock (processor.getServerLock());
            World* world = processor.getWorld();
            EXPECT_EQ (world->mNumGraphs, 0u);
            EXPECT_EQ (World_GetNode (world, 1000), nullptr);
            EXPECT_EQ (World_GetNode (world, 1002), nullptr);
            EXPECT_NE (World_GetNode (world, 1), nullptr);
        }

        for (int key = 0; key < VoiceTable::numKeys; ++key)
            EXPECT_EQ (voices->nodeByKey[key], 0) << key;

        // Notes no longer reach the voices; nothing throws for the missing voice group.
        runBlock (processor, true);
        runBlock (processor, false);
        EXPECT_EQ (numSynths (processor), 0);
        EXPECT_EQ (countLines (processor, "!!! Catching exception on dsp thread"), 0);
    }

    TEST (ServerBlockFailure, MutedStaysMutedThroughRebuildsAndPresetLoadsUntilPrepared)
    {
        StateBuilder state;
        state.addSynth (1001, constantHalf());
        SindralAudioProcessor processor;
        load (processor, state);
        processor.prepareToPlay (48000.0, 64);
        ASSERT_EQ (numSynths (processor), 1);

        overload (processor);
        ASSERT_TRUE (processor.isMuted());
        EXPECT_EQ (countLines (processor, "!!! Muted: the graph used"), 1);
        EXPECT_EQ (numSynths (processor), 0);

        // A structural edit and a preset load both rebuild the tree; neither brings nodes back.
        processor.reloadNodeContainer();
        EXPECT_EQ (numSynths (processor), 0);
        load (processor, state);
        EXPECT_EQ (numSynths (processor), 0);
        EXPECT_TRUE (processor.isMuted());
        ASSERT_NE (processor.getNodeContainer(), nullptr);
        runBlock (processor, false);
        EXPECT_EQ (samplesOff (runBlock (processor, false), 0.0f), 0);

        // Control changes for the freed node fail in every block; the cause is logged once,
        // and each block still runs its server block and hands the host the server's silence.
        auto parameter = processor.getState()
                             .getChildWithName (StateIds::rootnode)
                             .getChild (0)
                             .getChildWithName (StateIds::parameters)
                             .getChild (0);
        const auto* driver = SC_PluginAudioDriver::of (processor.getWorld());
        ASSERT_NE (driver, nullptr);

        for (int i = 0; i < 10; ++i)
        {
            SCOPED_TRACE (i);
            parameter.setProperty (StateIds::pCurrentValue, 0.1 * (i + 1), nullptr);
            const int blocksBefore = driver->getLoopUpdateCount();
            juce::AudioBuffer<float> buffer (2, 64);
            std::fill_n (buffer.getWritePointer (0), 64, 0.75f);
            juce::MidiBuffer midi;
            processor.processBlock (buffer, midi);
            EXPECT_EQ (driver->getLoopUpdateCount(), blocksBefore + 1);
            EXPECT_EQ (samplesOff ({ buffer.getReadPointer (0), buffer.getReadPointer (0) + 64 }, 0.0f), 0);
        }

        EXPECT_EQ (countLines (processor, "!!! Catching exception on dsp thread: Node is null"), 1);

        processor.prepareToPlay (48000.0, 64);
        EXPECT_FALSE (processor.isMuted());
        EXPECT_EQ (numSynths (processor), 1);
        runBlock (processor, false);
        EXPECT_EQ (samplesOff (runBlock (processor, false), 0.5f), 0);
    }

} // namespace serverBlockFailureTest
