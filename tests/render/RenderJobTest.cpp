/*
 * Renders jobs through keldra_render in a scratch Workspace, mostly around a saved state holding
 * one sine synth. The tests check the result line on standard output, the WAV written and the exit
 * code. They cover the sound itself, frame counts and block sizes, settings that are refused,
 * failure messages, replacing an earlier output, where a parameter change lands, and the bundled
 * example state. A job without an "out" key is expected to write out.wav in the workspace.
 */
#include "RenderTestSupport.h"
#include "support/StateBuilder.h"
#include "support/TestPatches.h"

#include <gtest/gtest.h>

using namespace rendertest;

namespace renderJobTest
{
    // Writes sine.state with synth 1001 playing the test sine at the given freq. It returns the
    // name relative to the workspace, which is what jobs put under "state".
    std::string sineState (const Workspace& workspace, float freq = 440.0f)
    {
        StateBuilder state;
        auto synth = state.addSynth (1001, TestPatches::sine());
        StateBuilder::setParameter (synth, "freq", freq);
        state.writeBlob (workspace.path ("sine.state"));
        return "sine.state";
    }

    TEST (RenderJob, ASineStateRendersAStereoFloatWavWithItsFrequencyAndResultLine)
    {
        Workspace workspace;
        sineState (workspace, 1000.0f);
        workspace.write ("job.json",
                         R"({"rate": 48000, "block": 256, "frames": 48000, "state": "sine.state", "out": "sine.wav"})");

        const auto result = workspace.render ("job.json");
        ASSERT_EQ (result.exitCode, 0) << result.standardError << result.standardOutput;

        // The result line must start with the frame count, a latency of 64 and a peak whose text
        // begins 0.2, so later digits of the peak may vary.
        EXPECT_EQ (resultLine (result.standardOutput).rfind (R"({"frames": 48000, "latency": 64, "peak": 0.2)", 0), 0u)
            << result.standardOutput;
        EXPECT_NE (result.standardOutput.find (R"("non_finite": 0, "muted": false})"), std::string::npos);
        // The processor's goodbye follows the result line.
        EXPECT_GT (result.standardOutput.find ("Keldra bye"), result.standardOutput.find ("{\"frames\""));

        const auto wav = readWav (workspace.path ("sine.wav"));
        ASSERT_TRUE (wav.valid);
        EXPECT_EQ (wav.sampleRate, 48000.0);
        EXPECT_EQ (wav.bitsPerSample, 32u);
        EXPECT_TRUE (wav.floatingPoint);
        ASSERT_EQ (wav.channels.size(), 2u);
        ASSERT_EQ (wav.channels[0].size(), 48000u);
        EXPECT_EQ (wav.channels[0], wav.channels[1]);

        // The synth exists from the first server block on: frame 0 is its first sample.
        EXPECT_EQ (wav.channels[0][0], 0.0f);
        EXPECT_GT (std::abs (wav.channels[0][1]), 0.0f);
        // At 48000 Hz a 1000 Hz sine has 48 samples per cycle; the zero-crossing count over the
        // one second must land within 1 Hz of it.
        EXPECT_NEAR (zeroCrossingFrequency (wav.channels[0], 48000.0), 1000.0, 1.0);

        float peak = 0.0f;
        for (const float s : wav.channels[0])
            peak = std::max (peak, std::abs (s));
        // At unity gain the sine's level is 0.2, which is the peak the result line reports.
        EXPECT_NEAR (peak, 0.2f, 1e-4f);
    }

    TEST (RenderJob, FrameCountsAndBlockSizes)
    {
        struct Case
        {
            const char* description;
            const char* settings;
            size_t expectedFrames;
        };

        // With no frames key the render lasts four seconds at the job's rate, so rate 8000 gives 4
        // × 8000 = 32000 frames. A block larger than the render is cut to it, and 99.9 frames
        // become 99.
        const Case cases[] = {
            { "frames 0: an empty file", R"("frames": 0)", 0 },
            { "no frames: four seconds", R"("rate": 8000)", 32000 },
            { "a block larger than the render", R"("frames": 100, "block": 100000)", 100 },
            { "a block of one sample", R"("frames": 300, "block": 1)", 300 },
            { "frames truncated toward zero", R"("frames": 99.9)", 99 },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.description);
            Workspace workspace;
            sineState (workspace);
            workspace.write ("job.json", std::string ("{\"state\": \"sine.state\", ") + c.settings + "}");

            const auto result = workspace.render ("job.json");
            ASSERT_EQ (result.exitCode, 0) << result.standardError;
            EXPECT_NE (
                resultLine (result.standardOutput).find ("\"frames\": " + std::to_string (c.expectedFrames) + ","),
                std::string::npos)
                << result.standardOutput;

            const auto wav = readWav (workspace.path ("out.wav"));
            ASSERT_TRUE (wav.valid);
            EXPECT_EQ (wav.channels.at (0).size(), c.expectedFrames);
        }
    }

    TEST (RenderJob, SettingsThatCannotBeRenderedAreRefusedBeforeAnythingIsMade)
    {
        // 2147483648 is one above the largest int, so it is the first frame count out of range.
        // Every case must exit before out.wav exists.
        const char* cases[] = {
            R"("block": 0)",      R"("block": -5)", R"("frames": -1)",   R"("frames": 2147483648)",
            R"("frames": 1e300)", R"("rate": 0)",   R"("rate": -48000)",
        };

        for (const char* settings : cases)
        {
            SCOPED_TRACE (settings);
            Workspace workspace;
            sineState (workspace);
            workspace.write ("job.json", std::string ("{\"state\": \"sine.state\", ") + settings + "}");

            const auto result = workspace.render ("job.json");
            EXPECT_EQ (result.exitCode, 2);
            EXPECT_NE (result.standardError.find ("bad job"), std::string::npos) << result.standardError;
            EXPECT_EQ (resultLine (result.standardOutput), "");
            EXPECT_FALSE (workspace.getFolder().getChildFile ("out.wav").exists());
        }
    }

    TEST (RenderJob, FailuresPrintTheirMessageAndExitWith2)
    {
        struct Case
        {
            const char* description;
            const char* job;
            const char* expectedError;
        };

        // Only part of standard error is matched, so a path or reason may follow each message.
        const Case cases[] = {
            { "not JSON", "this is not json", "not a JSON job: " },
            { "no state key", R"({"frames": 10})", "no state\n" },
            { "a missing state file", R"({"state": "nowhere.state"})", "no state\n" },
            { "an output folder that does not exist",
              R"({"state": "sine.state", "frames": 10, "out": "no/such/dir/x.wav"})", "cannot write " },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.description);
            Workspace workspace;
            sineState (workspace);
            workspace.write ("job.json", c.job);

            const auto result = workspace.render ("job.json");
            EXPECT_EQ (result.exitCode, 2);
            EXPECT_NE (result.standardError.find (c.expectedError), std::string::npos) << result.standardError;
            EXPECT_EQ (resultLine (result.standardOutput), "");
        }
    }

    TEST (RenderJob, AnExistingOutputFileIsReplaced)
    {
        Workspace workspace;
        sineState (workspace);
        workspace.write ("out.wav", "old contents");
        workspace.write ("job.json", R"({"state": "sine.state", "frames": 64})");

        ASSERT_EQ (workspace.render ("job.json").exitCode, 0);
        EXPECT_EQ (readWav (workspace.path ("out.wav")).channels.at (0).size(), 64u);
    }

    TEST (RenderJob, AGainParameterChangeTakesEffectAtItsBlock)
    {
        // The gain scales what the call holding the change puts out, which is 64 frames before
        // the call's first processed sample.
        struct Case
        {
            const char* timing;
            int at;
            size_t firstFrame;
        } const cases[] = {
            { R"("block": 512)", 1024, 960 },
            { R"("block": 512)", 1100, 960 },
            { R"("block": 100)", 150, 36 },
            { R"("block": 100, "transport_from": 100)", 250, 136 },
        };

        // With block 512, the call holding frame 1024 or 1100 covers 1024 to 1535, so the change
        // shows 64 frames earlier, at 960. With block 100, the call holding 150 starts at 100,
        // which gives 36. The last case adds transport_from 100, and the test expects the first
        // changed frame to move to 136.
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (c.timing) + " at " + std::to_string (c.at));
            // Gain is parameter 0; 0.25 normalised is 0.5 in its range 0 to 2.
            Workspace workspace;
            sineState (workspace);
            // The entries at index -1 and 63 must neither fail the job nor change the levels
            // checked below.
            workspace.write (
                "job.json",
                std::string (R"({"state": "sine.state", "frames": 4096, )") + c.timing + R"(, "params": [{"at": )" +
                    std::to_string (c.at) +
                    R"(, "index": 0, "value": 0.25}, {"at": 0, "index": -1, "value": 1}, {"at": 0, "index": 63, "value": 1}]})");

            ASSERT_EQ (workspace.render ("job.json").exitCode, 0);
            const auto wav = readWav (workspace.path ("out.wav"));
            ASSERT_TRUE (wav.valid);

            float before = 0.0f, after = 0.0f;
            for (size_t i = 0; i < c.firstFrame; ++i)
                before = std::max (before, std::abs (wav.channels[0][i]));
            for (size_t i = c.firstFrame; i < 4096; ++i)
                after = std::max (after, std::abs (wav.channels[0][i]));

            // The gain goes from 1 to 0.5, so the sine's 0.2 halves to 0.1 from firstFrame on.
            EXPECT_NEAR (before, 0.2f, 1e-3f);
            EXPECT_NEAR (after, 0.1f, 1e-3f);
        }
    }

    TEST (RenderJob, TheBundledExampleRendersAnAudibleSweep)
    {
        Workspace workspace;
        // The example state lies outside the workspace, so the job names it by its full path.
        const auto exampleState = juce::File (KELDRA_EXAMPLE_STATE);
        ASSERT_TRUE (exampleState.existsAsFile());
        workspace.write ("job.json",
                         "{\"state\": \"" + exampleState.getFullPathName().toStdString() +
                             "\", \"frames\": 96000, \"params\": [{\"at\": 0, \"index\": 1, \"value\": 1}]}");

        const auto result = workspace.render ("job.json");
        ASSERT_EQ (result.exitCode, 0) << result.standardError;
        const auto wav = readWav (workspace.path ("out.wav"));
        ASSERT_TRUE (wav.valid);

        float peak = 0.0f;
        for (const float s : wav.channels[0])
            peak = std::max (peak, std::abs (s));

        // With parameter 1 set to 1, the example must give a signal above 0.05 and still below
        // full scale.
        EXPECT_GT (peak, 0.05f);
        EXPECT_LT (peak, 1.0f);
    }

} // namespace renderJobTest
