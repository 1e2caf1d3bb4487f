// The disk worker at a world's end: it is stopped however its wake-ups fall, a DiskOut's
// queued writes still reach their files, and another world's requests are kept.
#include "ServerTestSupport.h"
#include "engine/DiskIOGroup.h"
#include "support/OscMessage.h"

#include <OSC_Packet.h>
#include <SC_Lock.h>
#include <SC_ReplyImpl.hpp>
#include <SC_SndBuf.h>
#include <SC_World.h>
#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

using namespace servertest;

namespace diskWorkerTest
{
    using W = SynthDefWriter;

    // Half of this is written each time DiskOut fills it: every 32 server blocks.
    constexpr int recordFrames = 4096;

    // DiskOut.ar(bufnum, Phasor.ar(0, 1, 0, 1e9)): the file's frames count up from where
    // the synth started.
    SynthDefWriter recorderDefinition()
    {
        W def ("recorder");
        const auto bufnum = def.addControls ({ { "bufnum", 0.0f } })[0];
        const int count =
            def.addUnit ("Phasor", W::audio,
                         { def.constant (0.0f), def.constant (1.0f), def.constant (0.0f), def.constant (1.0e9f),
                           def.constant (0.0f) },
                         1);
        def.addUnit ("DiskOut", W::audio, { bufnum, W::output (count) }, 1);
        return def;
    }

    // Performs one command on the world as a sender's packet would, with no one to answer.
    void perform (SindralAudioProcessor& processor, const OscMessage& message)
    {
        auto bytes = message.toBytes();
        auto* packet = static_cast<OSC_Packet*> (std::malloc (sizeof (OSC_Packet)));
        new (packet) OSC_Packet{};
        packet->mReplyAddr.mReplyFunc = &null_reply_func;

        if (! processor.getServerHandle().handleOscPacket ((int) bytes.size(), bytes.data(), packet))
            std::free (packet);
    }

    /** A booted processor whose synths 2000 + i record into buffers @p firstBuffer + i,
        each open for writing to its file of @p files.
    */
    class Recorder
    {
    public:
        Recorder (const TempFolder& folder, const std::vector<std::string>& files, int firstBuffer = 0)
        {
            if (! useSynthDefinitions (*processor, folder, { recorderDefinition() }))
                return;

            processor->prepareToPlay (48000.0, 64);

            if (processor->getWorld() == nullptr)
                return;

            for (size_t i = 0; i < files.size(); ++i)
            {
                const int32_t buffer = firstBuffer + (int32_t) i;
                perform (*processor, { "/b_alloc", { buffer, recordFrames, 1 } });
                perform (*processor, { "/b_write", { buffer, files[i], "wav", "float", 0, 0, 1 } });
                buffers.push_back (buffer);
            }

            const auto open = [&]
            {
                const juce::ScopedLock lock (processor->getServerLock());
                World* world = processor->getWorld();

                for (const int32_t b : buffers)
                    if (world->mSndBufs[b].frames != recordFrames || world->mSndBufsNonRealTimeMirror[b].sndfile == nullptr)
                        return false;

                return true;
            };

            for (int attempt = 0; attempt < 20000 && ! open(); ++attempt)
            {
                runBlocks (*processor, 1);
                juce::Thread::sleep (1);
            }

            if (! open())
                return;

            const juce::ScopedLock lock (processor->getServerLock());

            for (size_t i = 0; i < buffers.size(); ++i)
            {
                const ControlSetting bufnum{ 0, (float) buffers[i], -1 };

                if (processor->getServerHandle().newSynth ("recorder", 2000 + (int32_t) i, 1, &bufnum, 1) == 0)
                    return;
            }

            ready = true;
        }

        std::unique_ptr<SindralAudioProcessor> processor = std::make_unique<SindralAudioProcessor>();
        std::vector<int32_t> buffers;
        bool ready = false;
    };

    /** The frames of a mono float WAV file; empty when it cannot be read. */
    std::vector<float> readFrames (const std::string& path)
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (
            wav.createReaderFor (new juce::FileInputStream (juce::File (path)), true));

        if (reader == nullptr)
            return {};

        juce::AudioBuffer<float> samples (1, (int) reader->lengthInSamples);
        reader->read (&samples, 0, (int) reader->lengthInSamples, 0, true, false);
        return { samples.getReadPointer (0), samples.getReadPointer (0) + samples.getNumSamples() };
    }

    /** Expects @p frames recorded frames in @p path, counting up by one from 0. */
    void expectRecorded (const std::string& path, int frames)
    {
        SCOPED_TRACE (path);
        const auto samples = readFrames (path);
        ASSERT_EQ ((int) samples.size(), frames);

        for (int i = 0; i < frames; ++i)
            ASSERT_EQ (samples[(size_t) i], (float) i) << "frame " << i;
    }

    /** Holds a world's lock, which every disk request takes, from another thread until
        release() and then some: the disk worker stalls on the first request it takes of
        that world, and the world's end finds the rest still queued.
    */
    class WorldLockHolder
    {
    public:
        explicit WorldLockHolder (World* world) :
            lock (*static_cast<SC_Lock*> (world->mNRTLock)), thread ([this] { hold(); })
        {
            while (! held.load())
                std::this_thread::yield();
        }

        ~WorldLockHolder()
        {
            release();
            thread.join();
        }

        /** From now on the lock goes after a pause, so that an end begun now finds the worker stalled. */
        void release() { releasing = true; }

    private:
        void hold()
        {
            const std::lock_guard<SC_Lock> guard (lock);
            held = true;

            while (! releasing.load())
                std::this_thread::sleep_for (std::chrono::milliseconds (1));

            std::this_thread::sleep_for (std::chrono::milliseconds (200));
        }

        SC_Lock& lock;
        std::atomic<bool> held{ false }, releasing{ false };
        std::thread thread;
    };

    TEST (DiskWorker, ThousandsOfEndsOfAnIdleWorkerReturnAndItServesOnAfterwards)
    {
        // Each end stops the worker just after the last one relaunched it, while it makes for its
        // first wait: a single wake-up lost there would hang the join.
        TempFolder folder;
        const std::string file = folder.child ("after.wav");
        Recorder recorder (folder, { file });
        ASSERT_TRUE (recorder.ready);

        for (int end = 0; end < 2000; ++end)
            finishDiskIOOfWorld (recorder.processor->getWorld());

        runBlocks (*recorder.processor, 40);
        recorder.processor.reset();
        expectRecorded (file, 40 * 64);
    }

    TEST (DiskWorker, ADiskOutsQueuedWritesReachItsFileWhenItsWorldEnds)
    {
        struct Case
        {
            const char* what;
            bool reboot; // else the processor is destroyed
            int blocks;
        };

        // Up to 32 blocks run while the worker stalls: the half that DiskOut fills meanwhile is
        // never the one waiting for the disk.
        const Case cases[] = {
            { "a reboot after three quarters of the buffer", true, 48 },
            { "destruction after three quarters of the buffer", false, 48 },
            { "destruction before the first half is full", false, 20 },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            TempFolder folder;
            const std::vector<std::string> files{ folder.child ("a.wav"), folder.child ("b.wav"),
                                                  folder.child ("c.wav"), folder.child ("d.wav") };
            Recorder recorder (folder, files);
            ASSERT_TRUE (recorder.ready);

            const int stalledBlocks = std::min (c.blocks, 32);
            runBlocks (*recorder.processor, c.blocks - stalledBlocks);
            {
                WorldLockHolder holder (recorder.processor->getWorld());
                runBlocks (*recorder.processor, stalledBlocks);
                holder.release();

                if (c.reboot)
                    recorder.processor->prepareToPlay (44100.0, 64);
                else
                    recorder.processor.reset();
            }

            recorder.processor.reset();

            for (const auto& file : files)
                expectRecorded (file, c.blocks * 64);
        }
    }

    TEST (DiskWorker, OneWorldsEndKeepsAnotherWorldsRequests)
    {
        TempFolder folder;
        const std::vector<std::string> endingFiles{ folder.child ("ending0.wav"), folder.child ("ending1.wav") };
        const std::vector<std::string> goingOnFiles{ folder.child ("going0.wav"), folder.child ("going1.wav") };
        Recorder ending (folder, endingFiles);
        Recorder goingOn (folder, goingOnFiles, 10);
        ASSERT_TRUE (ending.ready);
        ASSERT_TRUE (goingOn.ready);

        // Both worlds queue writes while the worker stalls on the world that goes on, then the
        // other one ends: the going world's requests must survive that end.
        {
            WorldLockHolder holder (goingOn.processor->getWorld());

            for (int block = 0; block < 40; ++block)
            {
                runBlocks (*ending.processor, 1);
                runBlocks (*goingOn.processor, 1);
            }

            holder.release();
            ending.processor.reset();
        }

        for (const auto& file : endingFiles)
            expectRecorded (file, 40 * 64);

        // The worker serves the world that goes on, which then ends complete.
        runBlocks (*goingOn.processor, 40);
        goingOn.processor.reset();

        for (const auto& file : goingOnFiles)
            expectRecorded (file, 80 * 64);
    }

} // namespace diskWorkerTest
