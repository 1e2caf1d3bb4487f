// A world's end while DiskIn streams: the disk worker holds requests that lock the world and
// fill its buffers, so a reboot or the processor's destruction must never leave the worker
// on the freed world (run under the asan preset, which sees a freed world being used).
#include "ServerTestSupport.h"
#include "support/OscMessage.h"
#include "support/StateBuilder.h"

#include <OSC_Packet.h>
#include <SC_ReplyImpl.hpp>
#include <SC_SndBuf.h>
#include <SC_World.h>
#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdlib>

using namespace servertest;

namespace diskStreamTeardownTest
{
    constexpr int numStreams = 32;
    constexpr int streamFrames = 256; // DiskIn wants a multiple of two server blocks

    // Out.ar(0, DiskIn.ar(1, bufnum, loop: 1) * 0.01).
    SynthDefWriter diskInDefinition()
    {
        SynthDefWriter def ("stream");
        const auto bufnum = def.addControls ({ { "bufnum", 0.0f } })[0];
        const auto in =
            SynthDefWriter::output (def.addUnit ("DiskIn", SynthDefWriter::audio, { bufnum, def.constant (1.0f) }, 1));
        const auto quiet = SynthDefWriter::output (def.addUnit (
            "BinaryOpUGen", SynthDefWriter::audio, { in, def.constant (0.01f) }, 1, SynthDefWriter::multiply));
        def.addUnit ("Out", SynthDefWriter::audio, { def.constant (0.0f), quiet }, 0);
        return def;
    }

    bool writeSoundFile (const juce::File& file)
    {
        juce::WavAudioFormat wav;
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 48000.0, 1, 16, {}, 0));

        if (writer == nullptr)
            return false;

        stream.release();
        juce::AudioBuffer<float> samples (1, 48000);

        for (int i = 0; i < samples.getNumSamples(); ++i)
            samples.setSample (0, i, std::sin ((float) i * 0.05f));

        return writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples());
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

    /** Prepares a processor whose 32 DiskIn synths stream a file through buffers 0 to 31,
        and runs blocks until every buffer is cued and streams.
    */
    std::unique_ptr<SindralAudioProcessor> startStreaming (const juce::File& soundFile)
    {
        StateBuilder state;

        for (int i = 0; i < numStreams; ++i)
            StateBuilder::setParameter (state.addSynth (2000 + i, diskInDefinition()), "bufnum", i);

        auto processor = std::make_unique<SindralAudioProcessor>();
        const auto blob = state.toBlob();
        processor->setStateInformation (blob.getData(), (int) blob.getSize());
        processor->prepareToPlay (48000.0, 64);

        if (processor->getWorld() == nullptr)
            return nullptr;

        const std::string path = soundFile.getFullPathName().toStdString();

        for (int32_t i = 0; i < numStreams; ++i)
        {
            perform (*processor, { "/b_alloc", { i, streamFrames, 1 } });
            perform (*processor, { "/b_read", { i, path, 0, streamFrames, 0, 1 } });
        }

        const auto cued = [&]
        {
            for (int i = 0; i < numStreams; ++i)
            {
                // The open file is the non-real-time copy's; the real-time one gets the frames.
                World* world = processor->getWorld();
                const juce::ScopedLock lock (processor->getServerLock());
                if (world->mSndBufs[i].frames != streamFrames || world->mSndBufsNonRealTimeMirror[i].sndfile == nullptr)
                    return false;
            }

            return true;
        };

        const auto deadline = juce::Time::getMillisecondCounter() + 20000;

        while (! cued() && juce::Time::getMillisecondCounter() < deadline)
        {
            runBlocks (*processor, 1);
            juce::Thread::sleep (1);
        }

        return cued() ? std::move (processor) : nullptr;
    }

    TEST (DiskStreamTeardown, RebootsAndDestructionWhileDiskInStreams)
    {
        TempFolder folder;
        const auto soundFile = folder.getFile().getChildFile ("stream.wav");
        ASSERT_TRUE (writeSoundFile (soundFile));

        for (int round = 0; round < 16; ++round)
        {
            SCOPED_TRACE (round);
            auto processor = startStreaming (soundFile);
            ASSERT_NE (processor, nullptr);

            // Every DiskIn asks for half its buffer every two blocks: the last blocks leave the
            // worker with requests of this world. The streams sum to one sine whose level depends
            // on where each stream stands in the file (a slower build spreads them), so only
            // silence, streams that never play, fails.
            float peak = 0.0f;
            for (const float sample : runBlocks (*processor, 16))
                peak = std::max (peak, std::abs (sample));
            EXPECT_GT (peak, 1.0e-4f);

            // Half the rounds end the world with a reboot at another rate, half by destruction.
            if (round % 2 == 0)
            {
                processor->prepareToPlay (44100.0, 64);
                ASSERT_NE (processor->getWorld(), nullptr);
                runBlocks (*processor, 4);
            }

            processor.reset();
        }
    }

} // namespace diskStreamTeardownTest
