// Jobs rendered through keldra_render: voices start on their notes' samples, parameter
// changes reach mapped controls at the host block they name, and buffers play back.
#include "render/RenderTestSupport.h"
#include "StateIds.h"
#include "support/StateBuilder.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

using namespace rendertest;

namespace voiceRenderTest
{
    // Used as the SinOsc phase, so a sine of frequency 0 stays at sin(pi/2) = 1 on every sample.
    constexpr float halfPi = 1.5707963267948966f;
    // The height of one voice's step; the expected frames are whole multiples of it.
    constexpr float stepLevel = 0.25f;

    /** A constant 0.25 (a sine of frequency 0 at phase pi/2, scaled) written to outputs 0
        and 1 with @p outputUnit ("Out" or "OffsetOut"), so each voice adds a step where it
        starts; ten of them stay below the processor's limit of 4.
    */
    SynthDefWriter stepVoice (const std::string& outputUnit)
    {
        // The output unit is part of the name, so the two variants get distinct definition names.
        SynthDefWriter def ("step" + outputUnit);
        // A gate control is declared but no unit reads it, so each voice holds its step until the
        // render ends.
        def.addControls ({ { "gate", 1.0f } });
        const int one = def.addUnit ("SinOsc", SynthDefWriter::audio, { def.constant (0.0f), def.constant (halfPi) }, 1);
        const int step = def.addUnit ("BinaryOpUGen", SynthDefWriter::audio, { SynthDefWriter::output (one), def.constant (stepLevel) },
                                      1, SynthDefWriter::multiply);
        // Bus 0 with two inputs fills channels 0 and 1.
        def.addUnit (outputUnit, SynthDefWriter::audio,
                     { def.constant (0.0f), SynthDefWriter::output (step), SynthDefWriter::output (step) }, 0);
        return def;
    }

    /** Plays buffer @p bufnum once at the server's rate to output @p channel. */
    SynthDefWriter bufferPlayer (const std::string& name, int bufnum, int channel)
    {
        SynthDefWriter def (name);
        // PlayBuf inputs after the buffer number are rate 1, trigger 0, start position 0, loop 0
        // and done action 0, so it plays the buffer once from the start.
        const int play = def.addUnit ("PlayBuf", SynthDefWriter::audio,
                                      { def.constant ((float) bufnum), def.constant (1.0f), def.constant (0.0f),
                                        def.constant (0.0f), def.constant (0.0f), def.constant (0.0f) },
                                      1);
        // With a single input, Out writes only to the given channel.
        def.addUnit ("Out", SynthDefWriter::audio, { def.constant ((float) channel), SynthDefWriter::output (play) }, 0);
        return def;
    }

    // Builds the job JSON with a 48 kHz rate, the host block size and frame count, state and
    // output files named relative to the working folder, and the notes and params arrays spliced
    // in as raw JSON text.
    std::string job (int block, int frames, const std::string& notes, const std::string& params = "[]")
    {
        return "{\"rate\": 48000, \"block\": " + std::to_string (block) + ", \"frames\": " + std::to_string (frames)
               + ", \"state\": \"state.bin\", \"out\": \"out.wav\", \"notes\": " + notes + ", \"params\": " + params + "}";
    }

    // Writes the job, runs the renderer in the workspace folder with the extra environment
    // variables, and returns one channel of out.wav; if the file cannot be read it returns an
    // empty vector, so the caller's size assertion fails instead of the index going out of range.
    std::vector<float> renderChannel (const Workspace& workspace, const std::string& jobText, int channel = 0,
                                      const std::map<std::string, std::string>& environment = {})
    {
        workspace.write ("job.json", jobText);
        const auto result = runProcess (KELDRA_RENDER_BINARY, { "job.json" }, workspace.getFolder().getFullPathName().toStdString(),
                                        environment);
        // Standard error and output are attached so that a failed render shows its messages.
        EXPECT_EQ (result.exitCode, 0) << result.standardError << result.standardOutput;
        const auto wav = readWav (workspace.path ("out.wav"));
        EXPECT_TRUE (wav.valid);
        return wav.valid ? wav.channels[(size_t) channel] : std::vector<float>();
    }

    TEST (VoiceRender, OffsetOutStartsOnTheNotesSampleAndOutOnItsServerBlock)
    {
        // Onsets sit on both sides of 64-sample boundaries (63/64, 511/512) and at points that are
        // not multiples of any tested host block.
        const int onsets[] = { 0, 1, 63, 64, 100, 511, 512, 777, 1000, 1501 };
        constexpr int frames = 2048;
        std::string notes = "[";

        for (size_t i = 0; i < std::size (onsets); ++i)
            notes += std::string (i > 0 ? ", " : "") + "{\"at\": " + std::to_string (onsets[i]) +
                     ", \"key\": " + std::to_string (40 + i) + ", \"vel\": 100, \"off\": 100000}";

        notes += "]";

        // Both output units and all three host block sizes must give the same timing, so the
        // expected onset never depends on the host block.
        for (const std::string unit : { "OffsetOut", "Out" })
        {
            Workspace workspace;
            StateBuilder state;
            state.addVoices (1002, stepVoice (unit));
            ASSERT_TRUE (state.writeBlob (workspace.path ("state.bin")));

            for (const int block : { 64, 100, 512 })
            {
                SCOPED_TRACE (unit + ", host block " + std::to_string (block));
                const auto out = renderChannel (workspace, job (block, frames, notes));
                ASSERT_EQ (out.size(), (size_t) frames);

                // Frame j holds as many steps as voices started at or before it.
                for (int j = 0; j < frames; ++j)
                {
                    int started = 0;

                    for (const int at : onsets)
                        started += (unit == "OffsetOut" ? at : at / 64 * 64) <= j ? 1 : 0;

                    // From frame 1501 onward all ten voices have started, so the output is 10 ×
                    // 0.25 = 2.5.
                    ASSERT_NEAR (out[(size_t) j], stepLevel * (float) started, 1e-4f) << "frame " << j;
                }
            }
        }
    }

    TEST (VoiceRender, AParameterChangeReachesTheMappedControlAtTheHostBlockItNames)
    {
        Workspace workspace;
        StateBuilder state;
        SynthDefWriter def ("level");
        // amp defaults to 0, so any output at all has to come through the mapping.
        const auto controls = def.addControls ({ { "amp", 0.0f } });
        const int one =
            def.addUnit ("SinOsc", SynthDefWriter::audio, { def.constant (0.0f), def.constant (halfPi) }, 1);
        const int scaled = def.addUnit ("BinaryOpUGen", SynthDefWriter::audio,
                                        { SynthDefWriter::output (one), controls[0] }, 1, SynthDefWriter::multiply);
        def.addUnit ("Out", SynthDefWriter::audio, { def.constant (0.0f), SynthDefWriter::output (scaled) }, 0);
        auto synth = state.addSynth (1001, def);
        // amp reads control bus 3, which the state sets to 0.25 before any change.
        StateBuilder::mapParameter (synth, "amp", 3);
        state.setControlBus (3, 0.25);
        ASSERT_TRUE (state.writeBlob (workspace.path ("state.bin")));

        // Parameter 4 drives control bus 3; a change inside a host block applies from its start.
        for (const int at : { 1024, 1100 })
        {
            SCOPED_TRACE (at);
            const auto out = renderChannel (
                workspace,
                job (512, 2048, "[]", "[{\"at\": " + std::to_string (at) + ", \"index\": 4, \"value\": 0.75}]"));
            ASSERT_EQ (out.size(), 2048u);

            // Frame 1024 still reads 0.25, since the ramp in the block that first sees the new
            // value starts from the old one.
            for (int j = 0; j <= 1024; ++j)
                ASSERT_NEAR (out[(size_t) j], 0.25f, 1e-4f) << "frame " << j;

            // The server interpolates a control-rate factor across the block that first sees it.
            EXPECT_GT (out[1025], 0.25f + 1e-4f);
            // From frame 1088, one 64-sample server block after the change, the factor holds 0.75.
            for (int j = 1088; j < 2048; ++j)
                ASSERT_NEAR (out[(size_t) j], 0.75f, 1e-4f) << "frame " << j;
        }
    }

    TEST (VoiceRender, InlineAndBankBuffersPlayTheirSamplesBack)
    {
        Workspace workspace;
        const auto bank = workspace.getFolder().getChildFile ("bank");
        ASSERT_TRUE (bank.createDirectory());
        // Sixty-four hex characters, the form of name under which the bank entry's bufSha refers
        // to the file written below.
        const juce::String hash = juce::String::repeatedString ("5e", 32);
        constexpr int length = 1000;

        juce::AudioBuffer<float> bankSamples (1, length);
        std::vector<float> inlineSamples (length);

        for (int i = 0; i < length; ++i)
        {
            // A ramp from -0.5 rising by 1/1000 per sample; both test signals stay within ±0.5.
            inlineSamples[(size_t) i] = (float) i / length - 0.5f;
            bankSamples.setSample (0, i, std::sin ((float) i * 0.05f) * 0.5f);
        }

        {
            juce::WavAudioFormat wav;
            auto stream = bank.getChildFile (hash + ".wav").createOutputStream();
            ASSERT_NE (stream, nullptr);
            // Mono at 48 kHz with 32 bits per sample, so the float samples can be compared exactly
            // below.
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 48000.0, 1, 32, {}, 0));
            ASSERT_NE (writer, nullptr);
            // Once the writer exists it owns the stream and deletes it, so the unique_ptr gives up
            // the stream only after the null check.
            stream.release();
            // The closing brace destroys the writer, which completes the file before the render
            // reads it.
            ASSERT_TRUE (writer->writeFromAudioSampleBuffer (bankSamples, 0, length));
        }

        StateBuilder state;
        // Buffer 0 goes to channel 0 and buffer 1 to channel 1, so each channel shows exactly one
        // buffer.
        state.addSynth (1001, bufferPlayer ("inlinePlayer", 0, 0));
        state.addSynth (1002, bufferPlayer ("bankPlayer", 1, 1));
        juce::ValueTree buffers (StateIds::buffers);
        juce::ValueTree inlineEntry (StateIds::buffer);
        inlineEntry.setProperty (StateIds::bufNum, 0, nullptr);
        // The inline entry stores the raw float samples in the state itself.
        inlineEntry.setProperty (StateIds::bufData,
                                 juce::MemoryBlock (inlineSamples.data(), inlineSamples.size() * sizeof (float)),
                                 nullptr);
        juce::ValueTree bankEntry (StateIds::buffer);
        bankEntry.setProperty (StateIds::bufNum, 1, nullptr);
        // The bank entry stores only the name; the renderer looks for the file in the folder given
        // by KELDRA_BANK.
        bankEntry.setProperty (StateIds::bufSha, hash, nullptr);
        buffers.appendChild (inlineEntry, nullptr);
        buffers.appendChild (bankEntry, nullptr);
        state.getState().appendChild (buffers, nullptr);
        ASSERT_TRUE (state.writeBlob (workspace.path ("state.bin")));

        const std::map<std::string, std::string> environment{ { "KELDRA_BANK", bank.getFullPathName().toStdString() } };
        // The same job is rendered twice, reading one channel each time; 2000 frames at host block
        // 256 cover the 1000 samples and the silence after them.
        const auto left = renderChannel (workspace, job (256, 2 * length, "[]"), 0, environment);
        const auto right = renderChannel (workspace, job (256, 2 * length, "[]"), 1, environment);
        ASSERT_EQ (left.size(), (size_t) (2 * length));
        ASSERT_EQ (right.size(), (size_t) (2 * length));

        for (int i = 0; i < length; ++i)
        {
            // Exact equality: playback at the server's own rate must reproduce the stored samples
            // unchanged.
            ASSERT_EQ (left[(size_t) i], inlineSamples[(size_t) i]) << "frame " << i;
            ASSERT_EQ (right[(size_t) i], bankSamples.getSample (0, i)) << "frame " << i;
        }
    }

    TEST (VoiceRender, JobKeysOutsideTheMidiRangeWrapIntoIt)
    {
        Workspace workspace;
        StateBuilder state;
        // The range "0 0" admits only key 0, so a wrapped key sounds only if it lands on 0.
        state.addVoices (1002, stepVoice ("OffsetOut"), "0 0");
        ASSERT_TRUE (state.writeBlob (workspace.path ("state.bin")));

        // Keys are masked to seven bits: 128 plays key 0, 300 plays 44 and -1 plays 127.
        const auto out = renderChannel (workspace, job (100, 1024, R"([{"at": 100, "key": 128, "vel": 90, "off": 5000},
        {"at": 200, "key": 300, "vel": 90, "off": 5000}, {"at": 300, "key": -1, "vel": 90, "off": 5000},
        {"at": 400, "key": 0, "vel": 90, "off": 5000}])"));
        ASSERT_EQ (out.size(), 1024u);

        for (int j = 0; j < 1024; ++j)
            ASSERT_NEAR (out[(size_t) j], stepLevel * (float) ((j >= 100) + (j >= 400)), 1e-4f) << "frame " << j;
    }

} // namespace voiceRenderTest
