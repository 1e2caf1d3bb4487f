// Bank samples whose headers claim more frames than their bytes can hold, or none, and
// honest ones long enough to be decoded in several blocks straight into the server's buffer.
#include "SampleBank.h"
#include "server/ServerTestSupport.h"

#include <SC_SndBuf.h>
#include <SC_World.h>
#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdlib>
#include <functional>

using namespace servertest;

namespace bankSampleBoundsTest
{
    // A 64-character name of one repeated digit, used as a sample's hash and its bank file's name.
    juce::String hashOf (char digit)
    {
        return juce::String::repeatedString (juce::String::charToString ((juce::juce_wchar) digit), 64);
    }

    /** Distinct 16-bit values per channel and frame, so a misplaced sample shows. */
    std::vector<float> pattern (int channels, int frames)
    {
        // Each value is an integer from −15000 to 14999 over 32768, so any format of 16 bits or
        // more holds it exactly; frames step by 7 and channels by 1001, e.g. frame 1 of channel 2
        // is (7 + 2002 − 15000)/32768 = −12991/32768.
        std::vector<float> interleaved ((size_t) channels * (size_t) frames);

        for (int f = 0; f < frames; ++f)
            for (int c = 0; c < channels; ++c)
                interleaved[(size_t) f * (size_t) channels + (size_t) c] =
                    (float) ((f * 7 + c * 1001) % 30000 - 15000) / 32768.0f;

        return interleaved;
    }

    bool writeSoundFile (juce::AudioFormat& format, const juce::File& file, const std::vector<float>& interleaved,
                         int channels, int bits)
    {
        // JUCE's file output stream appends to an existing file, so the old one is deleted first.
        file.deleteFile();
        auto stream = file.createOutputStream();

        if (stream == nullptr)
            return false;

        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (stream.get(), 48000.0, (unsigned int) channels, bits, {}, 0));

        // On failure the unique_ptr still owns the stream and deletes it; ownership passes to the
        // writer only once it exists.
        if (writer == nullptr)
            return false;

        stream.release();
        // An empty vector gives 0 frames: a file with a header but no samples.
        const int frames = (int) (interleaved.size() / (size_t) channels);
        juce::AudioBuffer<float> buffer (channels, frames);

        for (int c = 0; c < channels; ++c)
            for (int f = 0; f < frames; ++f)
                buffer.setSample (c, f, interleaved[(size_t) f * (size_t) channels + (size_t) c]);

        return writer->writeFromAudioSampleBuffer (buffer, 0, frames);
    }

    /** Rewrites the 36-bit frame count of a FLAC file's stream information (bytes 21 to 25
        after the "fLaC" marker and the block header); with @p keepBytes above 0 the file is
        cut to that many bytes, the stream information marked as the last metadata block.
    */
    bool claimFlacFrames (const juce::File& file, uint64_t frames, size_t keepBytes = 0)
    {
        juce::MemoryBlock bytes;

        // 42 bytes are the marker, the block header and the 34-byte stream information; shorter
        // data, or data not starting with 'f', is refused.
        if (! file.loadFileAsData (bytes) || bytes.getSize() < 42 || bytes[0] != 'f')
            return false;

        auto* data = static_cast<uint8_t*> (bytes.getData());
        // The count's top 4 bits share byte 21 with another field in its high nibble, which the
        // 0xf0 mask keeps; bytes 22 to 25 take the lower 32 bits, high byte first.
        data[21] = (uint8_t) ((data[21] & 0xf0) | ((frames >> 32) & 0x0f));
        data[22] = (uint8_t) (frames >> 24);
        data[23] = (uint8_t) (frames >> 16);
        data[24] = (uint8_t) (frames >> 8);
        data[25] = (uint8_t) frames;

        if (keepBytes > 0)
        {
            // The block header's top bit marks the last metadata block, so the cut file ends right
            // after the stream information.
            data[4] |= 0x80;
            bytes.setSize (keepBytes);
        }

        return file.replaceWithData (bytes.getData(), bytes.getSize());
    }

    class BankSampleBounds : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Points the processor's bank at the temporary folder, so the samples written by each
            // test are the ones it loads.
            setenv ("KELDRA_BANK", bank.path().c_str(), 1);
            processor.prepareToPlay (48000.0, 512);
            ASSERT_NE (processor.getWorld(), nullptr);
        }

        void TearDown() override { unsetenv ("KELDRA_BANK"); }

        juce::File bankFile (const juce::String& hash, const char* extension) const
        {
            return bank.getFile().getChildFile (hash + extension);
        }

        void load (const std::vector<std::pair<int, juce::String>>& entries)
        {
            // One child per entry, giving the buffer number and the hash that names the bank file.
            juce::ValueTree buffers (StateIds::buffers);

            for (const auto& [bufNum, hash] : entries)
            {
                juce::ValueTree entry (StateIds::buffer);
                entry.setProperty (StateIds::bufNum, bufNum, nullptr);
                entry.setProperty (StateIds::bufSha, hash, nullptr);
                buffers.appendChild (entry, nullptr);
            }

            // loadBuffers runs through runOnWorld, and the assertion fails if that call reports it
            // could not run.
            ASSERT_TRUE (processor.runOnWorld ([&] { processor.loadBuffers (buffers); }));
        }

        // Reads the server's buffer table directly, showing what loading left in each slot.
        const SndBuf& buffer (int bufNum) const { return processor.getWorld()->mSndBufs[bufNum]; }

        TempFolder bank;
        SindralAudioProcessor processor;
    };

    TEST_F (BankSampleBounds, AHeaderThatClaimsMoreOrNoFramesIsOneLineAndNoBuffer)
    {
        juce::FlacAudioFormat flac;
        juce::WavAudioFormat wav;
        const auto quiet = pattern (1, 2048);

        struct Case
        {
            juce::String hash;
            const char* extension;
            std::function<bool (const juce::File&)> write;
            juce::String line;
        };

        // Each case writes a real 2048-frame mono FLAC, then overwrites its frame count and may
        // cut it; the returned lambda copies the numbers but refers to flac and quiet, which live
        // until the test ends.
        const auto lyingFlac = [&] (uint64_t frames, size_t keepBytes)
        {
            return [&, frames, keepBytes] (const juce::File& file)
            { return writeSoundFile (flac, file, quiet, 1, 16) && claimFlacFrames (file, frames, keepBytes); };
        };

        const std::vector<Case> cases = {
            // The stream information alone: 42 bytes that loaded as a silent 64M-frame buffer.
            { hashOf ('1'), ".flac", lyingFlac (67108864, 42), "could not load 67108864 frames" },
            { hashOf ('2'), ".flac", lyingFlac (67108864, 0), "could not load 67108864 frames" },
            { hashOf ('3'), ".flac", lyingFlac (1u << 25, 0), "could not load 33554432 frames" },
            // 0 frames in the stream information is a length that was not known; the reader
            // counts the stream's frames, and here there are none.
            { hashOf ('4'), ".flac", lyingFlac (0, 42), "bank sample " + hashOf ('4') + " holds no frames" },
            { hashOf ('5'), ".wav", [&] (const juce::File& file) { return writeSoundFile (wav, file, {}, 1, 16); },
              "bank sample " + hashOf ('5') + " holds no frames" },
        };

        std::vector<std::pair<int, juce::String>> entries;
        int bufNum = 1;

        for (const auto& c : cases)
        {
            ASSERT_TRUE (c.write (bankFile (c.hash, c.extension))) << c.line;
            entries.emplace_back (bufNum++, c.hash);
        }

        // Counting lines before and after shows the five bad samples add one log line each and
        // nothing more.
        const int linesBefore = processor.getLogger().getLines().size();
        load (entries);
        EXPECT_EQ (processor.getLogger().getLines().size() - linesBefore, (int) cases.size());

        bufNum = 1;
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.line);
            // Each expected line carries its buffer number, so one buffer's line can't satisfy
            // another's check.
            EXPECT_EQ (countLogLines (processor, "Buffer " + juce::String (bufNum) + ": " + c.line), 1);
            // A rejected sample leaves its buffer without data, and none is reported as too large.
            EXPECT_EQ (buffer (bufNum).data, nullptr);
            EXPECT_EQ (countLogLines (processor, c.hash + " is too large"), 0);
            ++bufNum;
        }
    }

    TEST_F (BankSampleBounds, LongSamplesAreDecodedWholeAcrossDecodingBlocks)
    {
        // More frames than two of the decoder's blocks, with a partial one at the end.
        struct Case
        {
            juce::String hash;
            const char* extension;
            int channels, frames, bits;
        };

        // A three-channel 32-bit WAV, an odd frame count, a stereo FLAC and eight channels vary
        // layout and format across the decoding blocks.
        const Case cases[] = {
            { hashOf ('6'), ".wav", 3, 140001, 32 },
            { hashOf ('9'), ".flac", 1, 70000, 16 }, // its length then rewritten as not known
            { hashOf ('7'), ".flac", 2, 150000, 16 },
            { hashOf ('8'), ".wav", 8, 65536, 16 },
        };

        juce::FlacAudioFormat flac;
        juce::WavAudioFormat wav;
        std::vector<std::pair<int, juce::String>> entries;
        int bufNum = 40;

        for (const auto& c : cases)
        {
            auto& format = juce::String (c.extension) == ".wav" ? static_cast<juce::AudioFormat&> (wav) : flac;
            ASSERT_TRUE (writeSoundFile (format, bankFile (c.hash, c.extension), pattern (c.channels, c.frames),
                                         c.channels, c.bits));
            // Zeroing the FLAC frame count makes the reader count the frames itself, as for a
            // length not known up front.
            if (c.hash == hashOf ('9'))
                ASSERT_TRUE (claimFlacFrames (bankFile (c.hash, c.extension), 0));
            entries.emplace_back (bufNum++, c.hash);
        }

        load (entries);

        bufNum = 40;
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.extension);
            const auto& b = buffer (bufNum++);
            ASSERT_NE (b.data, nullptr);
            EXPECT_EQ (b.channels, c.channels);
            EXPECT_EQ (b.frames, c.frames);
            EXPECT_EQ (b.samplerate, 48000.0);
            const auto expected = pattern (c.channels, c.frames);
            // samples is channels times frames, interleaved in the pattern's order, so a value
            // decoded into the wrong block or channel shows as a mismatch.
            ASSERT_EQ ((size_t) b.samples, expected.size());

            // The patterns are 16-bit values: every format gives them back exactly.
            size_t mismatches = 0;
            // Compared exactly and counted, so every misplaced sample is reported in one failure.
            for (size_t i = 0; i < expected.size(); ++i)
                mismatches += b.data[i] != expected[i] ? 1 : 0;

            EXPECT_EQ (mismatches, 0u);
        }
    }

} // namespace bankSampleBoundsTest
