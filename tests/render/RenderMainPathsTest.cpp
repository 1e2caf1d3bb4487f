// What a job feeds the processor reaches it: input and sidechain files on their buses, the
// play head on control buses 64 to 67, notes and parameter changes at the frames the guide
// gives, and both orders of restoring the state.
#include "RenderTestSupport.h"
#include "support/StateBuilder.h"
#include "support/TestPatches.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

using namespace rendertest;

namespace renderMainPathsTest
{
    using W = SynthDefWriter;

    // The server's audio buses: 8 outputs, then the 4 inputs (main input, then sidechain).
    constexpr float mainInputBus = 8.0f;
    constexpr float sidechainBus = 10.0f;

    /** "through": Out.ar(0, In.ar(bus, 2)), the two channels of an input bus to the output. */
    SynthDefWriter through()
    {
        W def ("through");
        const auto controls = def.addControls ({ { "bus", mainInputBus } });
        const int in = def.addUnit ("In", W::audio, { controls[0] }, 2);
        def.addUnit ("Out", W::audio, { def.constant (0.0f), W::output (in, 0), W::output (in, 1) }, 0);
        return def;
    }

    /** "transport": Out.ar(0, K2A.ar(In.kr(bus, 2) * scale)), two control buses as audio; the
        scale keeps them inside the output's limit of ±4.
    */
    SynthDefWriter transport()
    {
        W def ("transport");
        const auto controls = def.addControls ({ { "bus", 64.0f }, { "scale", 0.01f } });
        const int in = def.addUnit ("In", W::control, { controls[0] }, 2);
        std::vector<W::Input> outs{ def.constant (0.0f) };

        for (int c = 0; c < 2; ++c)
        {
            const int scaled =
                def.addUnit ("BinaryOpUGen", W::control, { W::output (in, c), controls[1] }, 1, W::multiply);
            outs.push_back (W::output (def.addUnit ("K2A", W::audio, { W::output (scaled) }, 1)));
        }

        def.addUnit ("Out", W::audio, outs, 0);
        return def;
    }

    /** "offsetLevel": OffsetOut.ar(0, SinOsc.ar(0, pi / 2) * 0.1), a constant from the
        note's own sample on.
    */
    SynthDefWriter offsetLevel()
    {
        W def ("offsetLevel");
        def.addControls ({ { "freq", 440.0f }, { "gate", 1.0f } });
        const int one = def.addUnit ("SinOsc", W::audio, { def.constant (0.0f), def.constant (1.5707964f) }, 1);
        const auto level = W::output (
            def.addUnit ("BinaryOpUGen", W::audio, { W::output (one), def.constant (0.1f) }, 1, W::multiply));
        def.addUnit ("OffsetOut", W::audio, { def.constant (0.0f), level, level }, 0);
        return def;
    }

    void writeState (const Workspace& workspace, const SynthDefWriter& definition,
                     const std::vector<std::pair<const char*, float>>& settings = {})
    {
        StateBuilder state;
        auto synth = state.addSynth (1001, definition);

        for (const auto& [name, value] : settings)
            StateBuilder::setParameter (synth, name, value);

        ASSERT_TRUE (state.writeBlob (workspace.path ("job.state")));
    }

    /** Writes a 32-bit float WAV file whose channel c holds signal (c, i) at sample i. */
    void writeAudio (const Workspace& workspace, const std::string& name, double rate, int channels, int length,
                     const std::function<float (int, int)>& signal)
    {
        juce::AudioBuffer<float> buffer (channels, length);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < length; ++i)
                buffer.setSample (c, i, signal (c, i));

        const auto file = workspace.getFolder().getChildFile (name);
        auto stream = file.createOutputStream();
        ASSERT_NE (stream, nullptr);
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (stream.get(), rate, (unsigned int) channels, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        stream.release();
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, length));
    }

    // Distinct values on every sample and channel, far inside the output's limit.
    float ramp (int channel, int i)
    {
        return (channel == 0 ? 1.0f : -1.0f) * (float) (i + 1) * 1.0e-4f;
    }
    float otherRamp (int channel, int i)
    {
        return (channel == 0 ? 0.5f : 0.25f) - (float) i * 1.0e-5f;
    }

    WavContents renderJob (const Workspace& workspace, const std::string& job)
    {
        workspace.write ("job.json", job);
        const auto result = workspace.render ("job.json");
        EXPECT_EQ (result.exitCode, 0) << result.standardError;
        EXPECT_NE (resultLine (result.standardOutput), "");
        return readWav (workspace.path ("out.wav"));
    }

    float peakIn (const std::vector<float>& samples, size_t start, size_t end)
    {
        float peak = 0.0f;

        for (size_t i = start; i < std::min (end, samples.size()); ++i)
            peak = std::max (peak, std::abs (samples[i]));

        return peak;
    }

    TEST (RenderMainPaths, InputAndSidechainFilesReachTheirBusesSampleForSample)
    {
        struct Case
        {
            const char* description;
            float bus;         // the input bus the synth passes to the output
            const char* files; // the job's input keys
            double fileRate;   // of the file the synth passes
            int fileChannels;
            int fileLength;
            float (*expected) (int channel, int i);
        };

        // Frame i of the output is sample i of the file: the file is read from the first
        // processed sample on, and the processor's latency is left out of the output.
        const Case cases[] = {
            { "a stereo input", mainInputBus, R"("input": "in.wav")", 48000.0, 2, 4000, ramp },
            { "a mono input feeds both channels", mainInputBus, R"("input": "in.wav")", 48000.0, 1, 4000,
              [] (int, int i) { return ramp (0, i); } },
            { "an input shorter than the job, then silence", mainInputBus, R"("input": "in.wav")", 48000.0, 2, 1000,
              ramp },
            { "a 44.1 kHz input is read sample for sample, without rate conversion", mainInputBus,
              R"("input": "in.wav")", 44100.0, 2, 4000, ramp },
            { "the sidechain reaches channels 2 and 3, the input 0 and 1", sidechainBus,
              R"("input": "other.wav", "sidechain": "in.wav")", 48000.0, 2, 4000, ramp },
            { "the input reaches channels 0 and 1, the sidechain 2 and 3", mainInputBus,
              R"("input": "in.wav", "sidechain": "other.wav")", 48000.0, 2, 4000, ramp },
        };

        constexpr int frames = 3000;

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.description);
            Workspace workspace;
            writeState (workspace, through(), { { "bus", c.bus } });
            writeAudio (workspace, "in.wav", c.fileRate, c.fileChannels, c.fileLength, ramp);
            writeAudio (workspace, "other.wav", 48000.0, 2, 4000, otherRamp);

            const auto wav =
                renderJob (workspace, std::string (R"({"state": "job.state", "rate": 48000, "block": 100, )") +
                                          R"("frames": )" + std::to_string (frames) + ", " + c.files + "}");
            ASSERT_TRUE (wav.valid);
            EXPECT_EQ (wav.sampleRate, 48000.0);
            ASSERT_EQ (wav.channels.size(), 2u);
            ASSERT_EQ (wav.channels[0].size(), (size_t) frames);

            int wrong = 0;

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < frames; ++i)
                {
                    const float expected = i < c.fileLength ? c.expected (c.fileChannels == 1 ? 0 : ch, i) : 0.0f;

                    if (wav.channels[(size_t) ch][(size_t) i] != expected && wrong++ < 5)
                        ADD_FAILURE() << "channel " << ch << " frame " << i << ": "
                                      << wav.channels[(size_t) ch][(size_t) i] << ", not " << expected;
                }

            EXPECT_EQ (wrong, 0);
        }
    }

    TEST (RenderMainPaths, ASynthReadingTheTransportBusesSeesThePlayHeadOfEachBlock)
    {
        struct Case
        {
            const char* description;
            const char* settings;
            double transportFrom, bpm;
            int block;
        };

        const Case cases[] = {
            { "the defaults: from 0 at 120 bpm", R"("block": 512)", 0.0, 120.0, 512 },
            { "from two seconds at 90 bpm", R"("block": 256, "transport_from": 96000, "bpm": 90)", 96000.0, 90.0, 256 },
            { "from before the start at 45.5 bpm", R"("block": 128, "transport_from": -4096, "bpm": 45.5)", -4096.0,
              45.5, 128 },
        };

        constexpr double rate = 48000.0;
        constexpr int frames = 8192;

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.description);

            // Buses 64 (tempo) and 65 (position in quarter notes), then 66 (playing) and 67 (beats
            // in a bar).
            for (const float bus : { 64.0f, 66.0f })
            {
                SCOPED_TRACE (bus);
                const float scale = bus == 64.0f ? 0.01f : 0.1f;
                Workspace workspace;
                writeState (workspace, transport(), { { "bus", bus }, { "scale", scale } });

                const auto wav = renderJob (workspace, std::string (R"({"state": "job.state", "frames": )") +
                                                           std::to_string (frames) + ", " + c.settings + "}");
                ASSERT_TRUE (wav.valid);
                ASSERT_EQ (wav.channels.at (0).size(), (size_t) frames);

                // The server blocks of the processing call that starts at processed sample p read
                // the play head at transport_from + p, and their output is frames p to p + block - 1.
                // K2A ramps to a new value over its first server block: the rest of the call holds it.
                for (int p = 0; p + c.block <= frames; p += c.block)
                {
                    const double quarterNotes = (c.transportFrom + p) / rate * c.bpm / 60.0;
                    const float expected[2][2] = { { (float) c.bpm * scale, (float) quarterNotes * scale },
                                                   { 1.0f * scale, 4.0f * scale } };

                    for (int ch = 0; ch < 2; ++ch)
                    {
                        const auto want = expected[bus == 64.0f ? 0 : 1][ch];

                        for (const int i : { p + 64, p + c.block - 1 })
                            ASSERT_NEAR (wav.channels[(size_t) ch][(size_t) i], want,
                                         1.0e-6f + std::abs (want) * 1.0e-6f)
                                << "channel " << ch << " frame " << i;
                    }
                }
            }
        }
    }

    TEST (RenderMainPaths, APrepareFirstJobRendersTheStateAsAStateFirstJobDoes)
    {
        // A tree of the legacy version "B" is read too, with its own default gain of 0.5.
        const auto legacy = [] (const Workspace& workspace)
        {
            StateBuilder state;
            StateBuilder::setParameter (state.addSynth (1001, TestPatches::sine()), "freq", 1000.0);
            state.getState().setProperty ("version", "B", nullptr);
            state.getState().removeProperty ("gain", nullptr);
            ASSERT_TRUE (state.writeBlob (workspace.path ("job.state")));
        };
        const auto current = [] (const Workspace& workspace) {
            writeState (workspace, TestPatches::sine(), { { "freq", 1000.0f } });
        };

        struct Case
        {
            const char* description;
            std::function<void (const Workspace&)> writeState;
            float peak;
        };

        const Case cases[] = {
            { "a state of the current version", current, 0.2f },
            { "a state of the legacy version", legacy, 0.1f },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.description);
            std::vector<std::vector<float>> outputs;

            for (const char* order : { "state-first", "prepare-first" })
            {
                SCOPED_TRACE (order);
                Workspace workspace;
                c.writeState (workspace);
                const auto wav = renderJob (
                    workspace, std::string (R"({"state": "job.state", "frames": 4800, "order": ")") + order + "\"}");
                ASSERT_TRUE (wav.valid);
                ASSERT_EQ (wav.channels.at (0).size(), 4800u);
                EXPECT_NEAR (peakIn (wav.channels[0], 0, 4800), c.peak, 1.0e-4f);
                EXPECT_NEAR (zeroCrossingFrequency (wav.channels[0], 48000.0), 1000.0, 1.0);
                outputs.push_back (wav.channels[0]);
            }

            EXPECT_EQ (outputs.at (0), outputs.at (1));
        }
    }

    TEST (RenderMainPaths, EventsTakeEffectAtTheBlocksTheGuideGives)
    {
        // A voice table of sine voices, and a synth whose level follows control bus 0.
        const auto voices = [] (const Workspace& workspace)
        {
            StateBuilder state;
            state.addVoices (1001, TestPatches::sineVoice());
            ASSERT_TRUE (state.writeBlob (workspace.path ("job.state")));
        };
        const auto offsetVoices = [] (const Workspace& workspace)
        {
            StateBuilder state;
            state.addVoices (1001, offsetLevel());
            ASSERT_TRUE (state.writeBlob (workspace.path ("job.state")));
        };
        const auto busLevel = [] (const Workspace& workspace)
        {
            StateBuilder state;
            StateBuilder::mapParameter (state.addSynth (1001, TestPatches::level()), "level", 0);
            state.setControlBus (0, 0.0);
            ASSERT_TRUE (state.writeBlob (workspace.path ("job.state")));
        };

        struct Case
        {
            const char* description;
            std::function<void (const Workspace&)> writeState;
            const char* events;
            size_t silentUntil; // every frame before this one is 0
            size_t heardFrom;   // and this one is not
            const char* timing = R"("block": 512)";
        };

        const Case cases[] = {
            // A voice starts at the start of the server block holding its note-on.
            { "a note at 100 sounds from frame 64", voices,
              R"("notes": [{"at": 100, "key": 69, "vel": 100, "off": 4000}])", 64, 65 },
            { "a note at 64 sounds from frame 64", voices,
              R"("notes": [{"at": 64, "key": 69, "vel": 100, "off": 4000}])", 64, 65 },
            { "a note at 127 sounds from frame 64", voices,
              R"("notes": [{"at": 127, "key": 69, "vel": 100, "off": 4000}])", 64, 65 },
            { "a note at 100 of a voice that writes with OffsetOut sounds from frame 100", offsetVoices,
              R"("notes": [{"at": 100, "key": 69, "vel": 100, "off": 4000}])", 100, 100 },
            // A control bus changes at the start of the processing call holding the change: its
            // server blocks are heard from that frame on.
            { "a control bus change at 1100 is heard from frame 1024", busLevel,
              R"("params": [{"at": 1100, "index": 1, "value": 1}])", 1024, 1025 },
            // Server blocks run where the play head is at a multiple of 64, whatever the call's
            // length: a note's block is found from the play head, a change's from its call's
            // first sample.
            { "a note at 150 in calls of 100 samples sounds from frame 128", voices,
              R"("notes": [{"at": 150, "key": 69, "vel": 100, "off": 4000}])", 128, 129, R"("block": 100)" },
            { "a note at 100 from play-head position 100 sounds from frame 92", voices,
              R"("notes": [{"at": 100, "key": 69, "vel": 100, "off": 4000}])", 92, 93,
              R"("block": 512, "transport_from": 100)" },
            { "a control bus change at 100 in calls of 100 samples is heard from frame 64", busLevel,
              R"("params": [{"at": 100, "index": 1, "value": 1}])", 64, 65, R"("block": 100)" },
            { "a control bus change at 250 in calls of 100 samples is heard from frame 192", busLevel,
              R"("params": [{"at": 250, "index": 1, "value": 1}])", 192, 193, R"("block": 100)" },
            { "a control bus change at 1100 from play-head position 100 is heard from frame 988", busLevel,
              R"("params": [{"at": 1100, "index": 1, "value": 1}])", 988, 989,
              R"("block": 512, "transport_from": 100)" },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.description);
            Workspace workspace;
            c.writeState (workspace);
            const auto wav = renderJob (workspace, std::string (R"({"state": "job.state", "frames": 4096, )") +
                                                       c.timing + ", " + c.events + "}");
            ASSERT_TRUE (wav.valid);
            const auto& left = wav.channels.at (0);
            EXPECT_EQ (peakIn (left, 0, c.silentUntil), 0.0f);
            EXPECT_NE (left.at (c.heardFrom), 0.0f);
        }

        // A note without vel is a note-on of velocity 0, which MIDI reads as a note-off.
        Workspace workspace;
        voices (workspace);
        const auto wav = renderJob (
            workspace, R"({"state": "job.state", "frames": 4096, "notes": [{"at": 0, "key": 69, "off": 4000}]})");
        ASSERT_TRUE (wav.valid);
        EXPECT_EQ (peakIn (wav.channels.at (0), 0, 4096), 0.0f);
    }

    TEST (RenderMainPaths, ATenthOfAMillionNotesAtOneSampleReachTheProcessor)
    {
        // Each block's notes go into its MIDI buffer in linear time: this took 25 s when each
        // note looked for its place from the block's first one.
        Workspace workspace;
        StateBuilder state;
        state.addVoices (1001, TestPatches::sineVoice());
        ASSERT_TRUE (state.writeBlob (workspace.path ("job.state")));

        // One A, then notes of velocity 0 (note-offs of a key that holds no voice), all at sample
        // 0; their note-offs come after the render.
        std::string notes = R"({"at": 0, "key": 69, "vel": 100, "off": 24000})";

        for (int i = 1; i < 100000; ++i)
            notes += R"(, {"at": 0, "key": 60, "vel": 0, "off": 24000})";

        workspace.write ("job.json", R"({"state": "job.state", "frames": 4800, "notes": [)" + notes + "]}");
        const auto result = workspace.render ("job.json");
        ASSERT_EQ (result.exitCode, 0) << result.standardError;
        const auto wav = readWav (workspace.path ("out.wav"));
        ASSERT_TRUE (wav.valid);
        EXPECT_NEAR (zeroCrossingFrequency (wav.channels.at (0), 48000.0), 440.0, 1.0) << result.standardOutput;
    }

} // namespace renderMainPathsTest
