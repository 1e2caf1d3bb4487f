// A WAV file of any length is valid: JUCE's writer goes RF64 only once the samples reach
// 4 GiB, while its RIFF size wraps around in 32 bits from 96 bytes below that. The header
// such a file gets instead is read back by JUCE's reader from a sparse file of the full
// length, which takes no disk space; shorter files stay bit for bit what JUCE writes.
#include "AtomicWavFile.h"
#include "rf64HeaderForLongData.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace atomicWavFileTest
{
    constexpr juce::uint64 stereoFrameBytes = 8;
    constexpr juce::int64 headerBytes = 104;

    struct ReadBack
    {
        bool readable = false;
        juce::int64 frames = 0;
        unsigned int channels = 0;
        double rate = 0.0;
        bool floatingPoint = false;
        juce::int64 dataStart = 0;
    };

    ReadBack readHeader (const juce::File& file)
    {
        ReadBack result;
        juce::WavAudioFormat wav;
        auto stream = file.createInputStream();

        if (stream == nullptr)
            return result;

        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream.release(), true));

        if (reader == nullptr)
            return result;

        result.readable = true;
        result.frames = reader->lengthInSamples;
        result.channels = reader->numChannels;
        result.rate = reader->sampleRate;
        result.floatingPoint = reader->usesFloatingPointData;
        return result;
    }

    class AtomicWavFileTest : public ::testing::Test
    {
    protected:
        juce::File folder;

        void SetUp() override
        {
            folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getNonexistentChildFile ("pelgrin-AtomicWavFile", "", false);
            ASSERT_TRUE (folder.createDirectory());
        }

        void TearDown() override { folder.deleteRecursively(); }
    };

    TEST_F (AtomicWavFileTest, ALengthWhoseRiffSizeWouldWrapGetsAnRf64HeaderThatReadsBack)
    {
        // From 4 GiB less 96 bytes of samples up to 4 GiB, stereo and mono.
        const struct
        {
            int channels;
            juce::uint64 frames;
        } lengths[] = {
            { 2, 536870900 }, { 2, 536870905 }, { 2, 536870911 }, { 1, 1073741800 }, { 1, 1073741823 },
        };

        for (const auto& length : lengths)
        {
            SCOPED_TRACE (std::to_string (length.channels) + " channels, " + std::to_string (length.frames) +
                          " frames");
            const auto dataBytes = length.frames * 4 * (juce::uint64) length.channels;
            const auto header = rf64HeaderForLongData (dataBytes, length.channels, 44100.0);
            ASSERT_EQ ((juce::int64) header.getSize(), headerBytes);
            EXPECT_EQ (header.toString().substring (0, 4), "RF64");

            const auto file = folder.getChildFile ("long.wav");
            const auto path = std::filesystem::path (file.getFullPathName().toStdString());
            {
                std::ofstream out (path, std::ios::binary | std::ios::trunc);
                out.write (static_cast<const char*> (header.getData()), (std::streamsize) header.getSize());
            }
            std::filesystem::resize_file (path, (std::uintmax_t) headerBytes + dataBytes);

            const auto back = readHeader (file);
            EXPECT_TRUE (back.readable);
            EXPECT_EQ (back.frames, (juce::int64) length.frames);
            EXPECT_EQ (back.channels, (unsigned int) length.channels);
            EXPECT_EQ (back.rate, 44100.0);
            EXPECT_TRUE (back.floatingPoint);
            file.deleteFile();
        }
    }

    TEST_F (AtomicWavFileTest, EveryOtherLengthKeepsTheWritersHeader)
    {
        const juce::uint64 stereoFrames[] = { 0, 1, 48000, 536870899, 536870912, 536870913, 1ull << 31 };

        for (const auto frames : stereoFrames)
            EXPECT_TRUE (rf64HeaderForLongData (frames * stereoFrameBytes, 2, 48000.0).isEmpty()) << frames;

        EXPECT_TRUE (rf64HeaderForLongData (1073741799ull * 4, 1, 48000.0).isEmpty());
        EXPECT_TRUE (rf64HeaderForLongData (1073741824ull * 4, 1, 48000.0).isEmpty());
    }

    // Through the whole writer path: what reaches the target is what JUCE's writer alone gives.
    TEST_F (AtomicWavFileTest, AShortFileIsWhatTheWriterWrites)
    {
        constexpr int frames = 3000;
        juce::AudioBuffer<float> samples (2, frames);

        for (int i = 0; i < frames; ++i)
        {
            samples.setSample (0, i, std::sin ((float) i * 0.01f));
            samples.setSample (1, i, (float) i / frames - 0.5f);
        }

        const auto target = folder.getChildFile ("short.wav");
        {
            AtomicWavFile wav (target, 48000.0, 2, 4096);
            ASSERT_EQ (wav.getOpened(), AtomicWavFile::Opened::ok);
            // In two pieces of unequal length, as a job writes its blocks.
            const float* first[] = { samples.getReadPointer (0), samples.getReadPointer (1) };
            const float* second[] = { samples.getReadPointer (0, 1000), samples.getReadPointer (1, 1000) };
            ASSERT_TRUE (wav.write (first, 1000));
            ASSERT_TRUE (wav.write (second, frames - 1000));
            ASSERT_TRUE (wav.finish());
        }

        juce::MemoryBlock expected;
        {
            juce::WavAudioFormat format;
            std::unique_ptr<juce::AudioFormatWriter> writer (
                format.createWriterFor (new juce::MemoryOutputStream (expected, false), 48000.0, 2, 32, {}, 0));
            ASSERT_NE (writer, nullptr);
            ASSERT_TRUE (writer->writeFromFloatArrays (samples.getArrayOfReadPointers(), 2, frames));
        }

        juce::MemoryBlock written;
        ASSERT_TRUE (target.loadFileAsData (written));
        EXPECT_EQ (written, expected);
    }

} // namespace atomicWavFileTest
