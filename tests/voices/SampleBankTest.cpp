// The state's buffers filled from inline samples and from the sample bank, and every way an
// entry can fail: one printed line, the buffer left empty, the other entries still loaded.
#include "SampleBank.h"
#include "server/ServerTestSupport.h"

#include <SC_SndBuf.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <SC_World.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

using namespace servertest;

namespace sampleBankTest
{
    // Exercises loadBuffers, which fills the server's sound buffers from a buffers tree whose
    // entries carry either inline float bytes or a 64-digit hash naming a file in the bank folder.
    // A fixture points KELDRA_BANK at a temporary folder and boots the server at 48 kHz; each test
    // loads a tree through runOnWorld and reads the world's SndBuf slots directly. Bank files are
    // written with JUCE's WAV and FLAC writers from ramp samples, so results compare exactly or
    // within one 16-bit step. Failing entries are checked against the logger, and free tests cover
    // how the bank folder is found and which strings count as a hash.
    const juce::String hashA = juce::String::repeatedString ("a1", 32);
    // Both are 64 lower-case hex digits, so they pass isBankHash and are looked up as files.
    const juce::String hashB = juce::String::repeatedString ("0f", 32);

    /** Samples that 16-bit files hold exactly: k / 32768 for small k. */
    std::vector<float> ramp (int channels, int frames)
    {
        std::vector<float> interleaved ((size_t) (channels * frames));

        for (int f = 0; f < frames; ++f)
            for (int c = 0; c < channels; ++c)
                interleaved[(size_t) (f * channels + c)] = (float) ((f % 200) - 100 + 7 * c) / 32768.0f;

        return interleaved;
    }

    bool writeSoundFile (juce::AudioFormat& format, const juce::File& file, const std::vector<float>& interleaved,
                         int channels, double rate, int bits)
    {
        // JUCE's createOutputStream appends to an existing file, so the old one is removed first.
        file.deleteFile();
        auto stream = file.createOutputStream();

        if (stream == nullptr)
            return false;

        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (stream.get(), rate, (unsigned int) channels, bits, {}, 0));

        if (writer == nullptr)
            return false;

        // On success the writer owns the stream and deletes it, so the unique_ptr must give it up
        // to avoid a second delete.
        stream.release();
        // Frames follow from the interleaved length: 600 samples at 2 channels give 300.
        const int frames = (int) interleaved.size() / channels;
        juce::AudioBuffer<float> buffer (channels, frames);

        // Deinterleaves into the per-channel layout the writer takes.
        for (int c = 0; c < channels; ++c)
            for (int f = 0; f < frames; ++f)
                buffer.setSample (c, f, interleaved[(size_t) (f * channels + c)]);

        // The file is finished when the writer is destroyed as this function returns.
        return writer->writeFromAudioSampleBuffer (buffer, 0, frames);
    }

    /** 16-bit files come back through JUCE's fixed-point scaling, within one step. */
    void expectSamplesNear (const std::vector<float>& actual, const std::vector<float>& expected)
    {
        // An ASSERT stops at the first sample out of range, so one bad read reports once, not
        // thousands of times.
        ASSERT_EQ (actual.size(), expected.size());

        for (size_t i = 0; i < actual.size(); ++i)
            ASSERT_NEAR (actual[i], expected[i], 1.0f / 32768.0f) << "sample " << i;
    }

    class SampleBank : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Overwrite flag 1 replaces any KELDRA_BANK from the environment, so the lookup finds
            // this folder.
            setenv ("KELDRA_BANK", bank.path().c_str(), 1);
            processor.prepareToPlay (48000.0, 512);
            ASSERT_NE (processor.getWorld(), nullptr);
        }

        // Cleared after each test, so the temporary path does not outlive its folder.
        void TearDown() override { unsetenv ("KELDRA_BANK"); }

        // Raw bytes as the samples; channels and rate stay unset unless a test adds them.
        juce::ValueTree inlineEntry (int bufNum, const void* bytes, size_t size)
        {
            juce::ValueTree entry (StateIds::buffer);
            entry.setProperty (StateIds::bufNum, bufNum, nullptr);
            entry.setProperty (StateIds::bufData, juce::MemoryBlock (bytes, size), nullptr);
            return entry;
        }

        juce::ValueTree bankEntry (int bufNum, const juce::String& hash)
        {
            juce::ValueTree entry (StateIds::buffer);
            entry.setProperty (StateIds::bufNum, bufNum, nullptr);
            entry.setProperty (StateIds::bufSha, hash, nullptr);
            return entry;
        }

        // An ASSERT failing here returns only from this helper; the calling test goes on.
        void load (std::initializer_list<juce::ValueTree> entries)
        {
            juce::ValueTree buffers (StateIds::buffers);

            for (const auto& entry : entries)
                buffers.appendChild (entry, nullptr);

            ASSERT_TRUE (processor.runOnWorld ([&] { processor.loadBuffers (buffers); }));
        }

        // Reads the slot directly; bufNum must lie within the world's buffer array.
        const SndBuf& buffer (int bufNum) const { return processor.getWorld()->mSndBufs[bufNum]; }

        std::vector<float> samplesOf (int bufNum) const
        {
            const auto& b = buffer (bufNum);
            // A buffer with no data reads as empty; otherwise all channels * frames interleaved
            // samples.
            return b.data != nullptr ? std::vector<float> (b.data, b.data + b.samples) : std::vector<float>();
        }

        juce::File bankFile (const juce::String& hash, const char* extension) const
        {
            // Bank files sit directly in the bank folder, named by hash plus extension.
            return bank.getFile().getChildFile (hash + extension);
        }

        // Declared before processor, so the processor is destroyed before the folder is.
        TempFolder bank;
        SindralAudioProcessor processor;
    };

    TEST_F (SampleBank, InlineSamplesFillFramesFromTheirChannelCount)
    {
        struct Case
        {
            juce::var channels;
            int expectedChannels, expectedFrames;
        };

        // All cases load the same 1000 floats: 2 channels give 500 frames; no value or 0 gives 1
        // channel; 12 is cut to 8 channels, 1000 / 8 = 125 frames; 3 channels give 333 frames and
        // drop one float.
        const Case cases[] = { { 2, 2, 500 }, { juce::var(), 1, 1000 }, { 0, 1, 1000 }, { 12, 8, 125 }, { 3, 3, 333 } };
        const auto samples = ramp (1, 1000);
        // Each case loads into its own buffer, from 10 upward.
        int bufNum = 10;

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.channels.toString());
            auto entry = inlineEntry (bufNum, samples.data(), samples.size() * sizeof (float));

            // A void var stands for an entry with no bufChannels at all.
            if (! c.channels.isVoid())
                entry.setProperty (StateIds::bufChannels, c.channels, nullptr);

            load ({ entry });
            EXPECT_EQ (buffer (bufNum).channels, c.expectedChannels);
            EXPECT_EQ (buffer (bufNum).frames, c.expectedFrames);
            // Trailing bytes that fill no whole frame are left out.
            const auto loaded = samplesOf (bufNum);
            // Compares with as many leading input floats as were loaded: 999 of 1000 for 3
            // channels.
            EXPECT_EQ (loaded, std::vector<float> (samples.begin(), samples.begin() + (long) loaded.size()));
            ++bufNum;
        }
    }

    TEST_F (SampleBank, InlineRateDefaultsToTheServersRate)
    {
        const auto samples = ramp (1, 16);
        // An explicit 22050, no rate, and a negative rate; the last two take the server's 48000.
        auto withRate = inlineEntry (1, samples.data(), samples.size() * sizeof (float));
        withRate.setProperty (StateIds::bufRate, 22050.0, nullptr);
        auto withoutRate = inlineEntry (2, samples.data(), samples.size() * sizeof (float));
        auto negativeRate = inlineEntry (3, samples.data(), samples.size() * sizeof (float));
        negativeRate.setProperty (StateIds::bufRate, -5.0, nullptr);
        load ({ withRate, withoutRate, negativeRate });

        EXPECT_EQ (buffer (1).samplerate, 22050.0);
        EXPECT_EQ (buffer (2).samplerate, 48000.0);
        EXPECT_EQ (buffer (3).samplerate, 48000.0);
    }

    TEST_F (SampleBank, BankFilesGiveTheirSamplesAndRateBack)
    {
        const auto stereo = ramp (2, 300);
        const auto mono = ramp (1, 77);
        juce::WavAudioFormat wav;
        juce::FlacAudioFormat flac;
        // The 32-bit WAV is expected back exactly, compared with ==; the 16-bit FLAC only within
        // one step.
        ASSERT_TRUE (writeSoundFile (wav, bankFile (hashA, ".wav"), stereo, 2, 44100.0, 32));
        ASSERT_TRUE (writeSoundFile (flac, bankFile (hashB, ".flac"), mono, 1, 32000.0, 16));

        load ({ bankEntry (4, hashA), bankEntry (5, hashB) });

        EXPECT_EQ (buffer (4).channels, 2);
        EXPECT_EQ (buffer (4).samplerate, 44100.0);
        EXPECT_EQ (samplesOf (4), stereo);
        EXPECT_EQ (buffer (5).channels, 1);
        EXPECT_EQ (buffer (5).samplerate, 32000.0);
        expectSamplesNear (samplesOf (5), mono);
    }

    TEST_F (SampleBank, AnUnreadableWavGivesWayToTheFlacOfTheSameHash)
    {
        const auto mono = ramp (1, 50);
        // Text where hashA's WAV belongs, so reading it as audio fails and the FLAC of the same
        // hash is used.
        bankFile (hashA, ".wav").replaceWithText ("not a sound file at all");
        juce::FlacAudioFormat flac;
        ASSERT_TRUE (writeSoundFile (flac, bankFile (hashA, ".flac"), mono, 1, 48000.0, 16));

        load ({ bankEntry (6, hashA) });

        expectSamplesNear (samplesOf (6), mono);
    }

    TEST_F (SampleBank, EveryFailingEntryIsOneLineAndLeavesItsBufferEmpty)
    {
        const float sample = 0.25f;
        const auto valid = ramp (1, 20);
        juce::WavAudioFormat wav;
        juce::FlacAudioFormat flac;

        // A symbolic link to a real bank file does not count, nor does a file in no known format;
        // the line says what is wrong with a file that is there.
        const juce::String linked = juce::String::repeatedString ("b", 64);
        // These names are all 64 lower-case hex digits, so each gets past the hash check and fails
        // at its file.
        const juce::String garbage = juce::String::repeatedString ("c", 64);
        const juce::String wide = juce::String::repeatedString ("d", 64);
        // No file of any extension exists for missing.
        const juce::String missing = juce::String::repeatedString ("e", 64);
        ASSERT_TRUE (writeSoundFile (wav, bankFile (hashB, ".wav"), valid, 1, 48000.0, 32));
        ASSERT_EQ (symlink (bankFile (hashB, ".wav").getFullPathName().toRawUTF8(),
                            bankFile (linked, ".wav").getFullPathName().toRawUTF8()),
                   0);
        // Starts with the RIFF tag but holds nothing a reader takes as audio.
        bankFile (garbage, ".wav").replaceWithText ("RIFF but nothing else");
        // A pipe is never opened: its open would wait for a writer for ever.
        const juce::String piped = juce::String::repeatedString ("f", 64);
        // Made with owner read and write; it has to be reported as no regular file rather than
        // read.
        ASSERT_EQ (mkfifo (bankFile (piped, ".wav").getFullPathName().toRawUTF8(), 0600), 0);
        ASSERT_TRUE (writeSoundFile (wav, bankFile (wide, ".wav"), ramp (10, 4), 10, 48000.0, 32));
        // Never tried: the 10-channel WAV was usable, only too large.
        ASSERT_TRUE (writeSoundFile (flac, bankFile (wide, ".flac"), valid, 1, 48000.0, 16));

        // 100 characters; the expected line shows only the first 80.
        const juce::String longText = juce::String::repeatedString ("0123456789", 10);
        const juce::String folder = getBankFolder().getFullPathName();

        struct Case
        {
            juce::ValueTree entry;
            juce::String line;
        };

        // The three hash cases fail for upper case, 63 digits and 100 characters; the bank cases
        // fail at the file; the inline cases fail on size or on a slot the server lacks.
        const Case cases[] = {
            { bankEntry (20, hashA.toUpperCase()), "Buffer 20: '" + hashA.toUpperCase() + "' is not a sha256" },
            { bankEntry (21, hashA.substring (1)), "Buffer 21: '" + hashA.substring (1) + "' is not a sha256" },
            { bankEntry (22, longText), "Buffer 22: '" + longText.substring (0, 80) + "' is not a sha256" },
            { bankEntry (23, missing), "Buffer 23: bank sample " + missing + " is not in " + folder },
            { bankEntry (24, linked), "Buffer 24: bank sample " + linked +
                                          " is not a regular file: " + bankFile (linked, ".wav").getFullPathName() },
            { bankEntry (25, garbage),
              "Buffer 25: bank sample " + garbage + " is not audio: " + bankFile (garbage, ".wav").getFullPathName() },
            { bankEntry (29, piped), "Buffer 29: bank sample " + piped +
                                         " is not a regular file: " + bankFile (piped, ".wav").getFullPathName() },
            { bankEntry (26, wide), "Buffer 26: bank sample " + wide + " is too large" },
            { inlineEntry (27, &sample, 3), "Buffer 27: could not load 0 frames" },
            { [&]
              {
                  // 8 bytes are two floats; at 4 channels per frame that is 2 / 4 = 0 whole
                  // frames, as with the 3 bytes of entry 27.
                  auto e = inlineEntry (28, valid.data(), 8);
                  e.setProperty (StateIds::bufChannels, 4, nullptr);
                  return e;
              }(),
              "Buffer 28: could not load 0 frames" },
            { inlineEntry (5000, &sample, 4), "Buffer 5000: could not load 1 frames" },
            { inlineEntry (-1, &sample, 4), "Buffer -1: could not load 1 frames" },
        };

        juce::ValueTree buffers (StateIds::buffers);

        for (const auto& c : cases)
            buffers.appendChild (c.entry, nullptr);

        // Entries after the failures still load, and one without samples or hash is skipped silently.
        buffers.appendChild (bankEntry (30, hashB), nullptr);
        buffers.appendChild (juce::ValueTree (StateIds::buffer).setProperty (StateIds::bufNum, 31, nullptr), nullptr);
        // Counted first, so the total below covers only this load.
        const int linesBefore = (int) processor.getLogger().getLines().size();
        ASSERT_TRUE (processor.runOnWorld ([&] { processor.loadBuffers (buffers); }));

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.line);
            EXPECT_EQ (countLogLines (processor, c.line), 1);
            const int bufNum = c.entry[StateIds::bufNum];

            // 5000 and -1 name no slot that can be read here, so only numbers 0 to 1023 are looked
            // at.
            if (bufNum >= 0 && bufNum < 1024)
                EXPECT_EQ (buffer (bufNum).data, nullptr);
        }

        // Exactly one new line per failing case, so loading entry 30 and skipping entry 31 add
        // none.
        EXPECT_EQ ((int) processor.getLogger().getLines().size() - linesBefore, (int) std::size (cases));
        EXPECT_EQ (samplesOf (30), valid);
        EXPECT_EQ (buffer (31).data, nullptr);
    }

    TEST_F (SampleBank, TenThousandBuffersFillWhatTheServerHasAndReportTheRest)
    {
        juce::ValueTree buffers (StateIds::buffers);

        // 10000 one-sample entries, buffer i holding the value i, more than the server has slots
        // for.
        for (int i = 0; i < 10000; ++i)
        {
            const float sample = (float) i;
            buffers.appendChild (inlineEntry (i, &sample, sizeof (sample)), nullptr);
        }

        // Saved and restored with the state, so the buffers load through setStateInformation
        // rather than a direct loadBuffers call.
        processor.getState().appendChild (buffers, nullptr);
        juce::MemoryBlock blob;
        processor.getStateInformation (blob);
        processor.setStateInformation (blob.getData(), (int) blob.getSize());

        const int numBuffers = (int) processor.getWorld()->mNumSndBufs;
        // The last slot holds its own number and the first holds 0, so each slot up to the world's
        // count was filled.
        EXPECT_EQ (buffer (numBuffers - 1).data[0], (float) (numBuffers - 1));
        EXPECT_EQ (buffer (0).data[0], 0.0f);
        EXPECT_EQ (buffer (numBuffers - 1).frames, 1);
        // The log keeps only its latest lines; the last entry's line is among them.
        EXPECT_EQ (countLogLines (processor, "Buffer 9999: could not load 1 frames"), 1);
        // The last slot that exists loaded, so no line reports it.
        EXPECT_EQ (countLogLines (processor, "Buffer " + juce::String (numBuffers - 1) + ":"), 0);
    }

    TEST (BankFolder, ComesFromKeldraBankOrTheUsersConfigurationFolder)
    {
        TempFolder home;
        const auto config = home.getFile().getChildFile ("elsewhere");
        config.createDirectory();
        home.getFile().getChildFile (".config").createDirectory();
        // The user-dirs file sets XDG_CONFIG_HOME to $HOME/elsewhere, with leading spaces, and
        // HOME points at the temporary folder.
        home.getFile()
            .getChildFile (".config/user-dirs.dirs")
            .replaceWithText ("  XDG_CONFIG_HOME=\"$HOME/elsewhere\"\n");
        setenv ("HOME", home.path().c_str(), 1);

        unsetenv ("KELDRA_BANK");
        EXPECT_EQ (getBankFolder(), config.getChildFile ("Keldra/bank"));

        // An empty KELDRA_BANK counts as unset.
        setenv ("KELDRA_BANK", "", 1);
        EXPECT_EQ (getBankFolder(), config.getChildFile ("Keldra/bank"));

        // A relative value is resolved against the working directory.
        setenv ("KELDRA_BANK", "relative/bank", 1);
        EXPECT_EQ (getBankFolder(), juce::File::getCurrentWorkingDirectory().getChildFile ("relative/bank"));

        setenv ("KELDRA_BANK", "/somewhere/bank", 1);
        EXPECT_EQ (getBankFolder(), juce::File ("/somewhere/bank"));

        unsetenv ("KELDRA_BANK");
        // With the configured folder gone, the lookup falls back to $HOME/.config.
        config.deleteRecursively();
        EXPECT_EQ (getBankFolder(), home.getFile().getChildFile (".config/Keldra/bank"));
    }

    TEST (BankHash, OnlySixtyFourLowerCaseHexDigitsNameABankSample)
    {
        // Exactly 64 lower-case hex digits pass; upper case, 63 or 65 digits, a letter beyond f
        // and the empty string fail.
        EXPECT_TRUE (isBankHash (juce::String::repeatedString ("0123456789abcdef", 4)));
        EXPECT_FALSE (isBankHash (juce::String::repeatedString ("0123456789ABCDEF", 4)));
        EXPECT_FALSE (isBankHash (juce::String::repeatedString ("a", 63)));
        EXPECT_FALSE (isBankHash (juce::String::repeatedString ("a", 65)));
        EXPECT_FALSE (isBankHash (juce::String::repeatedString ("g", 64)));
        EXPECT_FALSE (isBankHash ({}));
    }

} // namespace sampleBankTest
