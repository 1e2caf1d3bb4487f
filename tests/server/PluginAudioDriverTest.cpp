// The driver step through a booted server: staged outputs, untouched buses, bundle
// offsets and the delay-locked loop.
#include "ServerTestSupport.h"

#include "engine/SC_PluginAudioDriver.h"

#include <OSC_Packet.h>
#include <SC_Graph.h>
#include <SC_HiddenWorld.h>
#include <SC_Prototypes.h>
#include <SC_World.h>
#include <gtest/gtest.h>
#include <scsynthsend.h>

#include <cmath>
#include <functional>
#include <new>

using namespace servertest;

namespace pluginAudioDriverTest
{
    constexpr double twoPi = 6.283185307179586;

    // Each test starts from a processor booted at 48 kHz with the sine, step and through
    // definitions available; definitions is declared before processor, so the processor is
    // destroyed before the folder it read from.
    class BootedServer : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Set up before prepareToPlay, because prepareToPlay is what boots the server here.
            ASSERT_TRUE (useSynthDefinitions (processor, definitions,
                                              { sineDefinition(), offsetStepDefinition(), throughDefinition() }));
            // The host block of 512 does not set the server block, which stays at 64 samples.
            processor.prepareToPlay (48000.0, 512);
            ASSERT_NE (processor.getWorld(), nullptr);
        }

        // Holds the server lock while the synth is made, so no block runs during the change; the
        // synth goes into group 1, and the tests treat a return equal to nodeID as success.
        int32_t startSine (int32_t nodeID, std::vector<ControlSetting> settings = {})
        {
            const juce::ScopedLock lock (processor.getServerLock());
            return processor.getServerHandle().newSynth ("sine", nodeID, 1, settings.data(), (int) settings.size());
        }

        // Dereferences the driver found from the world, so a booted world is required.
        SC_PluginAudioDriver& driver() { return *SC_PluginAudioDriver::of (processor.getWorld()); }

        // The OSC time at which the next server block starts, as the driver will see it.
        int64 nextBlockStart() { return (int64) (driver().getNextBlockTime() * oscUnitsPerSecond + 0.5); }

        // Schedules a bundle that starts the "step" synth (node 2000) in group 1 at @p time.
        // Schedules a bundle at @p time holding the one message that @p addMessage writes.
        void scheduleBundleAt (int64 time, const std::function<void (small_scpacket&)>& addMessage)
        {
            // The bundle's timetag is @p time; the driver uses it to choose the block and the
            // sample offset.
            small_scpacket packet;
            packet.OpenBundle (time);
            packet.BeginMsg();
            addMessage (packet);
            packet.EndMsg();
            packet.CloseBundle();

            World* world = processor.getWorld();
            // The packet header and its bytes both come from the world's allocator and are handed
            // to an event marked FreeInRT, so this test never frees them; the bytes are copied
            // because the local small_scpacket is gone when this returns.
            auto* osc = new (World_Alloc (world, sizeof (OSC_Packet))) OSC_Packet{};
            osc->mSize = (int32) packet.size();
            osc->mData = static_cast<char*> (World_Alloc (world, packet.size()));
            std::memcpy (osc->mData, packet.data(), packet.size());
            osc->mIsBundle = true;
            // Replies from the command are discarded.
            osc->mReplyAddr.mReplyFunc = null_reply_func;

            // The event waits in the driver's queue until a block whose time span reaches @p time.
            SC_ScheduledEvent event (world, time, osc, SC_ScheduledEvent::FreeInRT);
            driver().AddEvent (event);
        }

        // A bundle that starts the "step" synth (node 2000) in group 1 at @p time.
        void scheduleStepAt (int64 time)
        {
            // "/s_new step 2000 1 1": node 2000 with add action 1 (add to tail) and target group
            // 1.
            scheduleBundleAt (time,
                              [] (small_scpacket& packet)
                              {
                                  packet.adds ("/s_new");
                                  // Five tag slots: the comma and the four argument types.
                                  packet.maketags (5);
                                  packet.addtag (',');
                                  packet.addtag ('s');
                                  packet.adds ("step");
                                  packet.addtag ('i');
                                  packet.addi (2000);
                                  packet.addtag ('i');
                                  packet.addi (1);
                                  packet.addtag ('i');
                                  packet.addi (1);
                              });
        }

        // Index of the first sample that is not 0, or -1.
        static int firstNonZero (const std::vector<float>& samples)
        {
            // The comparison is exact, so even a very small nonzero sample counts as the start.
            for (size_t i = 0; i < samples.size(); ++i)
                if (samples[i] != 0.0f)
                    return (int) i;

            return -1;
        }

        // OffsetOut.ar(0, DC.ar(1)): 1 from the sample at which the synth started.
        static SynthDefWriter offsetStepDefinition()
        {
            // OffsetOut starts writing at the sample offset the synth was started with, so the
            // first 1.0 in the output marks exactly where the bundle took effect.
            SynthDefWriter def ("step");
            const int dc = def.addUnit ("DC", SynthDefWriter::audio, { def.constant (1.0f) }, 1);
            def.addUnit ("OffsetOut", SynthDefWriter::audio, { def.constant (0.0f), SynthDefWriter::output (dc) }, 0);
            return def;
        }

        // Out.ar(0, In.ar(9)): input channel 1 to output channel 0.
        static SynthDefWriter throughDefinition()
        {
            SynthDefWriter def ("through");
            // With the default 8 output buses, audio bus 8 is input channel 0, so bus 9 is input
            // channel 1, the channel the input test fills.
            const int in = def.addUnit ("In", SynthDefWriter::audio, { def.constant (9.0f) }, 1);
            def.addUnit ("Out", SynthDefWriter::audio, { def.constant (0.0f), SynthDefWriter::output (in) }, 0);
            return def;
        }

        // OSC time counts 2^32 units per second.
        static constexpr double oscUnitsPerSecond = 4294967296.0;
        // At 48 kHz one sample is about 89478.5 OSC units.
        static constexpr double samplePeriodInOscUnits = oscUnitsPerSecond / 48000.0;

        TempFolder definitions;
        SindralAudioProcessor processor;
    };

    TEST_F (BootedServer, SineSynthGivesItsSignalOnTheOutputStaging)
    {
        ASSERT_EQ (startSine (1000), 1000);

        // Eight blocks of 64 samples, 512 in all, compared with a 0.1-amplitude 440 Hz sine that
        // starts at phase zero.
        const auto left = runBlocks (processor, 8, 0);
        double largestError = 0.0, peak = 0.0;

        for (size_t n = 0; n < left.size(); ++n)
        {
            const double expected = 0.1 * std::sin (twoPi * 440.0 * (double) n / 48000.0);
            largestError = std::max (largestError, std::abs (left[n] - expected));
            peak = std::max (peak, (double) std::abs (left[n]));
        }

        // Both bounds must hold: a small error alone could also come from a much quieter signal.
        EXPECT_LT (largestError, 1e-5);
        EXPECT_NEAR (peak, 0.1, 1e-3);

        // The sine writes only bus 0, so output channel 1 has to stay silent.
        for (float sample : runBlocks (processor, 1, 1))
            EXPECT_EQ (sample, 0.0f);
    }

    TEST_F (BootedServer, AnOutputBusNotWrittenInThisBlockGivesSilence)
    {
        ASSERT_EQ (startSine (1000), 1000);
        const auto first = runBlocks (processor, 2, 0);
        ASSERT_NE (firstNonZero (first), -1);

        {
            const juce::ScopedLock lock (processor.getServerLock());
            // Deleted under the lock, so no block runs while the node tree changes.
            Node_Delete (World_GetNode (processor.getWorld(), 1000));
        }

        // Bus 0 was not written in this block, so its staging must be silent rather than a copy of
        // the bus's stale contents.
        for (float sample : runBlocks (processor, 1, 0))
            EXPECT_EQ (sample, 0.0f);

        // The bus itself still holds the last block the synth wrote.
        EXPECT_NE (
            firstNonZero (std::vector<float> (processor.getWorld()->mAudioBus, processor.getWorld()->mAudioBus + 64)),
            -1);
    }

    TEST_F (BootedServer, InputStagingReachesTheWorldsInputBuses)
    {
        {
            const juce::ScopedLock lock (processor.getServerLock());
            ASSERT_NE (processor.getServerHandle().newSynth ("through", 1000, 1, nullptr, 0), 0);
        }

        // Channel 1 of the input staging is what the through synth reads from bus 9.
        auto& inputs = processor.getServerBlockStager().getInputStaging();

        // A ramp of 0/64 to 63/64 gives each sample its own value, so the exact comparison below
        // shows that every sample arrives at the same index within one block.
        for (int i = 0; i < SindralAudioProcessor::serverBlockSize; ++i)
            inputs[1][i] = (float) i / 64.0f;

        const auto out = runBlocks (processor, 1, 0);

        for (int i = 0; i < SindralAudioProcessor::serverBlockSize; ++i)
            EXPECT_EQ (out[(size_t) i], (float) i / 64.0f) << i;
    }

    TEST_F (BootedServer, WithoutAWorldAllOutputStagingIsSilent)
    {
        ASSERT_EQ (startSine (1000), 1000);
        ASSERT_NE (firstNonZero (runBlocks (processor, 1, 0)), -1);

        // A failed reboot leaves no world.
        serverRoot (processor).setProperty (StateIds::srvMaxWireBufs, -5, nullptr);
        processor.prepareToPlay (44100.0, 512);
        ASSERT_EQ (processor.getWorld(), nullptr);

        // Every staging channel is checked, not only the one the sine wrote.
        for (int channel = 0; channel < SindralAudioProcessor::numStagingChannels; ++channel)
            for (float sample : runBlocks (processor, 1, channel))
                EXPECT_EQ (sample, 0.0f);
    }

    TEST_F (BootedServer, TheLoopStartsWithOneBlockPeriodAt48k)
    {
        // 64 / 48000 and 1 / 750 are the same real number, so both round to the same double and
        // exact equality holds.
        EXPECT_EQ (driver().getLoopPeriod(), 64.0 / 48000.0);
        EXPECT_EQ (driver().getLoopPeriod(), 1.0 / 750.0);
        EXPECT_NEAR (driver().getNextBlockTime() - driver().getBlockStartTime(), 1.0 / 750.0, 1e-6);
        // No block has run yet, so the loop has not been updated.
        EXPECT_EQ (driver().getLoopUpdateCount(), 0);

        runBlocks (processor, 1);

        // The first update folds in how long the block really took after the boot, so on a busy
        // machine it strays from the nominal period by a fraction of a percent: the bound catches
        // a wrong rate or unit, not the machine's load.
        EXPECT_EQ (driver().getLoopUpdateCount(), 1);
        // The nominal ratio is 48000 / 2^32, about 1.118e-5 samples per OSC unit; 2e-2 allows a 2
        // % spread.
        EXPECT_NEAR (driver().getOscToSamples() / (48000.0 / oscUnitsPerSecond), 1.0, 2e-2);
        // The nominal increment is one block, 64 × 89478.5, about 5726623 OSC units.
        EXPECT_NEAR ((double) driver().getOscIncrement() / (64.0 * samplePeriodInOscUnits), 1.0, 2e-2);
    }

    TEST_F (BootedServer, ABundleInsideTheBlockStartsAtItsSampleOffset)
    {
        // 10.2 samples into the block must start the synth at sample 10.
        scheduleStepAt (nextBlockStart() + (int64) (10.2 * samplePeriodInOscUnits));
        EXPECT_EQ (firstNonZero (runBlocks (processor, 1)), 10);
    }

    TEST_F (BootedServer, ABundleDueBeforeTheBlockStartsAtOffsetZero)
    {
        // A bundle 500 samples late still runs, at the first sample of the block, and is not
        // dropped.
        scheduleStepAt (nextBlockStart() - (int64) (500 * samplePeriodInOscUnits));
        EXPECT_EQ (firstNonZero (runBlocks (processor, 1)), 0);
    }

    TEST_F (BootedServer, ABundleDueAtTheEndOfTheBlockIsClampedToTheLastSample)
    {
        // An offset of 63.8 samples must never reach past index 63, the last sample of the block.
        scheduleStepAt (nextBlockStart() + (int64) (63.8 * samplePeriodInOscUnits));
        EXPECT_EQ (firstNonZero (runBlocks (processor, 1)), 63);
    }

    TEST_F (BootedServer, ABundleDueAfterTheBlockWaitsForALaterOne)
    {
        // 70.2 samples is 64 + 6.2: past the first block, so it runs in the second block at offset
        // 6, index 70 of the 128 samples.
        scheduleStepAt (nextBlockStart() + (int64) (70.2 * samplePeriodInOscUnits));
        const auto samples = runBlocks (processor, 2);
        EXPECT_EQ (firstNonZero (samples), 64 + 6);
    }

    TEST_F (BootedServer, AsynchronousCommandsCompleteThroughTheNonRealTimeThread)
    {
        // "/b_alloc 5 1024 2": allocated on the non-real-time thread, installed by a later block.
        scheduleBundleAt (nextBlockStart(),
                          [] (small_scpacket& packet)
                          {
                              // "/b_alloc 5 1024 2": buffer 5 with 1024 frames and 2 channels.
                              packet.adds ("/b_alloc");
                              // Four tag slots: the comma and three integers.
                              packet.maketags (4);
                              packet.addtag (',');
                              packet.addtag ('i');
                              packet.addi (5);
                              packet.addtag ('i');
                              packet.addi (1024);
                              packet.addtag ('i');
                              packet.addi (2);
                          });

        // A ten-second deadline makes the test fail instead of hanging if the buffer is never
        // installed.
        const auto deadline = juce::Time::getMillisecondCounter() + 10000;

        // Each pass runs a block so the real-time side can install a finished allocation, then
        // sleeps so the non-real-time thread gets time to do the work.
        while (processor.getWorld()->mSndBufs[5].frames != 1024 && juce::Time::getMillisecondCounter() < deadline)
        {
            runBlocks (processor, 1);
            juce::Thread::sleep (1);
        }

        EXPECT_EQ (processor.getWorld()->mSndBufs[5].frames, 1024);
        // The channel count is checked as well, so both arguments of the command must have
        // arrived.
        EXPECT_EQ (processor.getWorld()->mSndBufs[5].channels, 2);
    }

} // namespace pluginAudioDriverTest
