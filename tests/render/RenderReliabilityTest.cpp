// What a reliability campaign found through keldra_render, one table case each: bank files
// that are no usable sample (a pipe, a WAV whose header lies), buffer rates no server runs,
// more notes of one key at one sample than the server holds nodes, and tree entries that
// take a node ID of the server's own.
#include "RenderTestSupport.h"
#include "support/StateBuilder.h"
#include "support/TestPatches.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cstring>
#include <functional>

#include <sys/stat.h>

using namespace rendertest;

namespace renderReliabilityTest
{
    // Bank samples are named by this 64-character hash, as <hash>.wav or <hash>.flac in the bank
    // folder.
    const std::string hash (64, 'a');

    // getOrCreateChildWithName keeps a single "buffers" child, so repeated calls add their entries
    // side by side. The returned tree shares its data with the state, so properties set on it
    // later land in the state.
    juce::ValueTree addBuffer (StateBuilder& state, int bufferNumber)
    {
        auto buffers = state.getState().getOrCreateChildWithName ("buffers", nullptr);
        juce::ValueTree buffer ("buffer");
        buffer.setProperty ("bufNum", bufferNumber, nullptr);
        buffers.appendChild (buffer, nullptr);
        return buffer;
    }

    // PlayBuf.ar(1, 0, BufRateScale.kr(0), loop: 1) on both outputs.
    SynthDefWriter playBuffer0()
    {
        // PlayBuf's inputs, in order, are buffer 0, a rate of BufRateScale, a trigger of 1, a
        // start of 0, a loop of 1 and a done action of 0.
        SynthDefWriter def ("playBuffer0");
        const auto zero = def.constant (0.0f), one = def.constant (1.0f);
        const auto scale = SynthDefWriter::output (def.addUnit ("BufRateScale", SynthDefWriter::control, { zero }, 1));
        const auto play = SynthDefWriter::output (
            def.addUnit ("PlayBuf", SynthDefWriter::audio, { zero, scale, one, zero, one, zero }, 1));
        def.addUnit ("Out", SynthDefWriter::audio, { zero, play, play }, 0);
        return def;
    }

    // 2048 frames of mono 16-bit silence at 48 kHz, as @p format writes them.
    void writeSilence (juce::AudioFormat&& format, const juce::File& file)
    {
        // The writer takes ownership of the stream only once it has been made. The stream is
        // therefore released only after the writer is checked: if creation fails, the unique_ptr
        // still deletes the stream.
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), 48000.0, 1, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        stream.release();
        juce::AudioBuffer<float> samples (1, 2048);
        samples.clear();
        // The file is finished when the writer is destroyed at the end of this function, so
        // callers read it only after this returns.
        writer->writeFromAudioSampleBuffer (samples, 0, 2048);
    }

    // A mono 16-bit WAV of 2048 frames (about 4 KB) whose data chunk claims 64M frames.
    void writeLyingWav (const juce::File& file)
    {
        writeSilence (juce::WavAudioFormat(), file);

        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        // 2048 mono 16-bit frames are 4096 bytes of samples, plus the header. The bound shows the
        // file really holds only about 4 KB, whatever its header is made to claim.
        ASSERT_LT (bytes.getSize(), 4400u);
        auto* data = static_cast<char*> (bytes.getData());
        const std::string text (data, bytes.getSize());
        // The search starts at byte 12, past the RIFF header, and finds the data chunk's
        // identifier. Its 4-byte size field follows the identifier.
        const auto dataChunk = text.find ("data", 12);
        ASSERT_NE (dataChunk, std::string::npos);
        // 64 × 1024 × 1024 × 2 = 134217728 bytes, at 2 bytes per mono 16-bit frame. That is
        // 67108864 frames, the number in the expected line "could not load 67108864 frames".
        const uint32_t claimed = 64u * 1024u * 1024u * 2u;
        std::memcpy (data + dataChunk + 4, &claimed, 4);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    }

    // The stream information of a mono 16-bit FLAC alone (42 bytes), claiming 64M frames.
    void writeLyingFlac (const juce::File& file)
    {
        writeSilence (juce::FlacAudioFormat(), file);

        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        ASSERT_GE (bytes.getSize(), 42u);
        // Only the first 42 bytes are kept, so the file holds the stream information and no audio
        // frames at all.
        bytes.setSize (42);
        auto* data = static_cast<uint8_t*> (bytes.getData());
        data[4] |= 0x80; // the last metadata block
        const uint8_t claimed[] = { 0x04, 0x00, 0x00, 0x00 }; // 0x4000000 in the low 32 of 36 bits
        // Byte 21's low four bits are cleared together with the four bytes written after them. The
        // 36-bit count is then just those four bytes, 67108864 as the expected line reads.
        data[21] &= 0xf0;
        std::memcpy (data + 22, claimed, sizeof (claimed));
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    }

    struct Case
    {
        const char* description;
        // setUp fills the state and may also place files in the bank folder it is given.
        std::function<void (StateBuilder&, const juce::File& bank)> setUp;
        std::string notes; // the job's notes array
        int exitCode;
        std::string standardError;                      // {path} is the workspace folder
        // Each line is counted in standard output with its newline. A count of 0 checks that the
        // line never appears.
        std::vector<std::pair<std::string, int>> lines; // standard output lines and how often
        // This is checked against the result line's peak, and only in cases whose run exits with
        // 0.
        float minimumPeak;
    };

    int count (const std::string& text, const std::string& line)
    {
        int n = 0;

        // Each search restarts one character past the last match, so every occurrence is counted.
        // The caller adds "\n" so a line is not also counted inside a longer one.
        for (size_t at = text.find (line); at != std::string::npos; at = text.find (line, at + 1))
            ++n;

        return n;
    }

    // Every note is at sample 0, key 69, velocity 100. The sameKeyNotes(1100) case therefore asks
    // for more voices of one key in one server block than the server holds nodes.
    std::string sameKeyNotes (int numNotes)
    {
        std::string notes = "[";

        for (int i = 0; i < numNotes; ++i)
            notes += std::string (i > 0 ? ", " : "") + R"({"at": 0, "key": 69, "vel": 100, "off": 24000})";

        return notes + "]";
    }

    TEST (RenderReliability, WhatTheCampaignFoundIsRefusedOrReportedAndTheRestRenders)
    {
        const auto bankPath = [] (const juce::File& bank, const char* extension)
        { return bank.getChildFile (hash + extension).getFullPathName().toStdString(); };
        // Sine with buffer 0 naming the bank hash: the sine should sound whatever becomes of the
        // bank sample, which is what a minimum peak of 0.1 checks.
        const auto sineAndBuffer = [] (StateBuilder& state)
        {
            state.addSynth (1001, TestPatches::sine());
            addBuffer (state, 0).setProperty ("bufSha", juce::String (hash), nullptr);
        };
        // 4800 samples of 0.5 are stored inline as raw float bytes, with the rate given as text.
        // playBuffer0 plays buffer 0 in a loop, so a peak of at least 0.45 shows the buffer played
        // at a usable rate.
        const auto inlineAtRate = [] (const char* rate)
        {
            return [rate] (StateBuilder& state, const juce::File&)
            {
                const std::vector<float> samples (4800, 0.5f);
                auto buffer = addBuffer (state, 0);
                buffer.setProperty ("bufData", juce::MemoryBlock (samples.data(), samples.size() * sizeof (float)),
                                    nullptr);
                buffer.setProperty ("bufRate", rate, nullptr);
                state.addSynth (1001, playBuffer0());
            };
        };

        const std::vector<Case> cases = {
            { "a bank sample that is a pipe is never opened",
              [&] (StateBuilder& state, const juce::File& bank)
              {
                  sineAndBuffer (state);
                  // A named pipe sits where the bank WAV is looked for. Opening a pipe for reading
                  // blocks until a writer appears, so the timeout check below catches a run that
                  // tries.
                  ASSERT_EQ (mkfifo (bankPath (bank, ".wav").c_str(), 0600), 0);
              },
              "[]",
              0,
              "",
              { { "Buffer 0: bank sample " + hash + " is not a regular file: {bank}.wav", 1 } },
              0.1f },
            { "a bank WAV whose data chunk claims more frames than the file holds",
              [&] (StateBuilder& state, const juce::File& bank)
              {
                  sineAndBuffer (state);
                  writeLyingWav (bank.getChildFile (hash + ".wav"));
              },
              "[]",
              0,
              "",
              { { "Buffer 0: could not load 67108864 frames", 1 } },
              0.1f },
            { "a bank FLAC whose 42 bytes claim 64M frames",
              [&] (StateBuilder& state, const juce::File& bank)
              {
                  sineAndBuffer (state);
                  writeLyingFlac (bank.getChildFile (hash + ".flac"));
              },
              "[]",
              0,
              "",
              { { "Buffer 0: could not load 67108864 frames", 1 } },
              0.1f },
            { "an inline buffer at an infinite rate plays at the server's",
              inlineAtRate ("inf"),
              "[]",
              0,
              "",
              { { "Buffer 0: a rate of inf is not one a server runs; the server's rate is used", 1 } },
              0.45f },
            { "an inline buffer at 1e300 Hz plays at the server's",
              inlineAtRate ("1e300"),
              "[]",
              0,
              "",
              { { "Buffer 0: a rate of 1e+300 is not one a server runs; the server's rate is used", 1 } },
              0.45f },
            // A server block takes 1,024 MIDI events, and the server 1,024 nodes: the root, group
            // 1, the voice group and 1,021 voices. Before, the first note without a node closed
            // the last voice's gate at the sample it opened, and nothing sounded.
            { "1,100 note-ons of one key at one sample: the notes past the node limit are dropped",
              [] (StateBuilder& state, const juce::File&) { state.addVoices (1002, TestPatches::sineVoice()); },
              sameKeyNotes (1100),
              0,
              "",
              { { "3 notes dropped in one server block; the first, note 69: the server made no voice for it", 1 },
                { "Note 69 dropped: the server made no voice for it", 0 } },
              0.2f },
            { "an fxnode of group 1's ID is a node that could not be made",
              [] (StateBuilder& state, const juce::File&)
              {
                  // ID 1 is group 1's own, so this synth cannot be made. Synth 2000 still is,
                  // giving "1 of its 2 nodes".
                  state.addSynth (1, TestPatches::sine());
                  state.addSynth (2000, TestPatches::sine());
              },
              "[]",
              2,
              "bad state {path}/reliability.state: 1 of its 2 nodes could not be made in the server",
              { { "Node 1 in group 1 not made: node IDs below 2 are the server's own", 1 } },
              0.0f },
            { "a group two levels below a groupnode of -1 is refused with it, and the rest is made",
              [] (StateBuilder& state, const juce::File&)
              {
                  // Synth 1001 sits in group 1000, which sits in group -1. All three are refused
                  // together and only synth 2000 is made, giving "3 of its 4 nodes".
                  state.addSynth (1001, TestPatches::sine(), state.addGroup (1000, state.addGroup (-1)));
                  state.addSynth (2000, TestPatches::sine());
              },
              "[]",
              2,
              "bad state {path}/reliability.state: 3 of its 4 nodes could not be made in the server",
              { { "Node -1 in group 1 not made, nor the 2 nodes inside it: node IDs below 2 are the server's own", 1 },
                { "Node is null", 0 } },
              0.0f },
            { "a notenode of -1 is a node that could not be made",
              [] (StateBuilder& state, const juce::File&)
              {
                  state.addVoices (-1, TestPatches::sineVoice());
                  state.addSynth (2000, TestPatches::sine());
              },
              "[]",
              2,
              "bad state {path}/reliability.state: 1 of its 2 nodes could not be made in the server",
              { { "Node -1 in group 1 not made: node IDs below 2 are the server's own", 1 } },
              0.0f },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.description);
            Workspace workspace;
            const auto bank = workspace.getFolder().getChildFile ("bank");
            ASSERT_TRUE (bank.createDirectory());
            StateBuilder state;
            c.setUp (state, bank);
            ASSERT_TRUE (state.writeBlob (workspace.path ("reliability.state")));
            // At 48 kHz, 9600 frames are 0.2 s. The notes' off at 24000 falls after the render
            // ends.
            workspace.write ("job.json", R"({"state": "reliability.state", "frames": 9600, "notes": )" + c.notes + "}");

            const auto result =
                runProcess (KELDRA_RENDER_BINARY, { "job.json" }, workspace.getFolder().getFullPathName().toStdString(),
                            { { "KELDRA_BANK", bank.getFullPathName().toStdString() } }, {}, 60000);
            ASSERT_FALSE (result.timedOut);
            EXPECT_EQ (result.exitCode, c.exitCode) << result.standardOutput;
            EXPECT_EQ (result.standardError,
                       c.standardError.empty() ? "" : replaceFolder (c.standardError, workspace) + "\n");

            // Each pair is copied rather than referenced, so the line can be edited in place below
            // without changing the case.
            for (auto [line, times] : c.lines)
            {
                const std::string bankMark = "{bank}";
                // {bank} becomes the bank folder's path joined with the hash, and the extension
                // that follows in the text completes the file's name.
                if (const auto at = line.find (bankMark); at != std::string::npos)
                    line.replace (at, bankMark.size(), bank.getChildFile (hash).getFullPathName().toStdString());
                EXPECT_EQ (count (result.standardOutput, line + "\n"), times) << line;
            }

            // Only a successful run prints a result line with a peak to check. The exit-2 cases
            // are already judged by their standard error.
            if (c.exitCode == 0)
            {
                const auto json = juce::JSON::parse (juce::String (resultLine (result.standardOutput)));
                EXPECT_GE ((double) json["peak"], (double) c.minimumPeak) << resultLine (result.standardOutput);
            }
        }
    }

} // namespace renderReliabilityTest
