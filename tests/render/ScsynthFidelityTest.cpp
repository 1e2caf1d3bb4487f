// keldra_render against Debian's scsynth rendering the same synth definitions offline:
// after keldra_render's latency, the two must agree sample for sample.
#include "RenderTestSupport.h"
#include "support/OscScore.h"
#include "support/StateBuilder.h"
#include "support/TestPatches.h"

#include <gtest/gtest.h>

using namespace rendertest;

namespace scsynthFidelityTest
{
    // A rate of 48000 is passed to scsynth below. Frames is 24000, half a second at that rate.
    // Tolerance is the largest absolute difference allowed at any one sample.
    constexpr double rate = 48000.0;
    constexpr int frames = 24000;
    constexpr float tolerance = 1e-6f;

    // A bundle at t takes effect at block floor(t * rate / 64); half a sample later keeps
    // the rounding of t away from the block edge.
    double blockTime (int block) { return (block * 64 + 0.5) / rate; }

    // The score is taken by value, so the closing bundle is added to this copy only. The scsynth
    // flags are: -N runs a score offline, "_" means no input file, two output channels, no inputs,
    // blocks of 64 (-z), no synth definitions loaded from disk (-D 0), and unit plugins from the
    // given folder (-U).
    std::vector<float> renderWithScsynth (const Workspace& workspace, OscScore score)
    {
        // The last bundle sets the length of the render.
        score.add ((frames + 256) / rate, "/c_set", { 100, 0.0f });
        EXPECT_TRUE (score.write (workspace.path ("score.osc")));

        const auto result = runProcess (KELDRA_SCSYNTH, { "-N", workspace.path ("score.osc"), "_", workspace.path ("peer.wav"),
                                                          "48000", "WAV", "float", "-o", "2", "-i", "0", "-z", "64", "-D", "0",
                                                          "-U", KELDRA_SCSYNTH_PLUGINS });
        EXPECT_EQ (result.exitCode, 0) << result.standardError;
        // scsynth reports a unit it has no plugin for as not installed, and this fails the test
        // when that message appears.
        EXPECT_EQ (result.standardOutput.find ("not installed"), std::string::npos) << result.standardOutput;
        const auto wav = readWav (workspace.path ("peer.wav"));
        // Only channel 0 is compared. An unreadable file gives an empty vector, which the size
        // checks in expectSameSamples then reject.
        return wav.valid ? wav.channels.at (0) : std::vector<float> {};
    }

    // Block 64 matches scsynth's -z 64, so both renders split time at the same frames. params is
    // pasted into the JSON as it stands and must be a JSON array; "[]" means no parameter changes.
    std::vector<float> renderWithKeldra (const Workspace& workspace, const StateBuilder& state, const std::string& params = "[]")
    {
        state.writeBlob (workspace.path ("keldra.state"));
        workspace.write ("job.json", "{\"state\": \"keldra.state\", \"block\": 64, \"frames\": " + std::to_string (frames)
                                         + ", \"out\": \"keldra.wav\", \"params\": " + params + "}");
        const auto result = workspace.render ("job.json");
        EXPECT_EQ (result.exitCode, 0) << result.standardError;
        const auto wav = readWav (workspace.path ("keldra.wav"));
        return wav.valid ? wav.channels.at (0) : std::vector<float> {};
    }

    std::vector<uint8_t> definitionFile (const SynthDefWriter& def) { return def.build(); }

    // keldra must have exactly frames samples, while peer may be longer; only the first frames
    // samples are compared. The peak check stops two silent renders from passing as identical.
    void expectSameSamples (const std::vector<float>& keldra, const std::vector<float>& peer)
    {
        ASSERT_EQ (keldra.size(), (size_t) frames);
        ASSERT_GE (peer.size(), (size_t) frames);
        float worst = 0.0f, peak = 0.0f;
        size_t worstAt = 0;

        for (size_t i = 0; i < (size_t) frames; ++i)
        {
            peak = std::max (peak, std::abs (keldra[i]));

            if (const float d = std::abs (keldra[i] - peer[i]); d > worst)
            {
                worst = d;
                worstAt = i;
            }
        }

        EXPECT_GT (peak, 0.01f) << "the render is silent";
        EXPECT_LE (worst, tolerance) << "largest difference at frame " << worstAt;
    }

    TEST (ScsynthFidelity, ASine)
    {
        Workspace workspace;
        StateBuilder state;
        auto synth = state.addSynth (1001, TestPatches::sine());
        StateBuilder::setParameter (synth, "freq", 523.25);

        OscScore score;
        score.add (0.0, "/d_recv", { definitionFile (TestPatches::sine()) });
        // s_new takes the definition name, node id 1001 (the id given to addSynth), add action 0
        // (head) and target 0 (the root group), then pairs of control name and value.
        score.add (0.0, "/s_new", { std::string ("sine"), 1001, 0, 0, std::string ("freq"), 523.25f });

        expectSameSamples (renderWithKeldra (workspace, state), renderWithScsynth (workspace, score));
    }

    TEST (ScsynthFidelity, ASawThroughAResonantLowPass)
    {
        Workspace workspace;
        StateBuilder state;
        auto synth = state.addSynth (1001, TestPatches::sawFilter());
        StateBuilder::setParameter (synth, "cutoff", 900.0);
        StateBuilder::setParameter (synth, "rq", 0.15);

        OscScore score;
        score.add (0.0, "/d_recv", { definitionFile (TestPatches::sawFilter()) });
        score.add (
            0.0, "/s_new",
            { std::string ("sawFilter"), 1001, 0, 0, std::string ("cutoff"), 900.0f, std::string ("rq"), 0.15f });

        expectSameSamples (renderWithKeldra (workspace, state), renderWithScsynth (workspace, score));
    }

    TEST (ScsynthFidelity, TwoSynthsSummedInAGroup)
    {
        Workspace workspace;
        StateBuilder state;
        auto group = state.addGroup (1000);
        StateBuilder::setParameter (state.addSynth (1001, TestPatches::sine(), group), "freq", 220.0);
        // sawFilter gets freq here, while the cutoff and rq of the other test are left at their
        // defaults.
        StateBuilder::setParameter (state.addSynth (1002, TestPatches::sawFilter(), group), "freq", 330.0);

        OscScore score;
        score.add (0.0, "/d_recv", { definitionFile (TestPatches::sine()) });
        score.add (0.0, "/d_recv", { definitionFile (TestPatches::sawFilter()) });
        // Group 1000 goes at the head of the root group. Both synths then use add action 1 (tail)
        // in it, so 1001 runs before 1002, matching the order the state adds them.
        score.add (0.0, "/g_new", { 1000, 0, 0 });
        score.add (0.0, "/s_new", { std::string ("sine"), 1001, 1, 1000, std::string ("freq"), 220.0f });
        score.add (0.0, "/s_new", { std::string ("sawFilter"), 1002, 1, 1000, std::string ("freq"), 330.0f });

        expectSameSamples (renderWithKeldra (workspace, state), renderWithScsynth (workspace, score));
    }

    TEST (ScsynthFidelity, AnEnvelopeOpenedAndClosedByAControlBus)
    {
        // The gate follows control bus 5 (parameter 6 of the processor); it opens at block 40
        // and closes at block 200.
        Workspace workspace;
        StateBuilder state;
        // gate reads control bus 5, which starts at 0, so the envelope is closed at frame 0.
        StateBuilder::mapParameter (state.addSynth (1001, TestPatches::gatedSine()), "gate", 5);
        state.setControlBus (5, 0.0);
        // 2560 = 40 * 64 and 12800 = 200 * 64, the same blocks as blockTime (40) and blockTime
        // (200). For example, blockTime (40) * 48000 / 64 = 40.0078, which floors to 40.
        const std::string params =
            R"([{"at": 2560, "index": 6, "value": 1.0}, {"at": 12800, "index": 6, "value": 0.0}])";

        OscScore score;
        score.add (0.0, "/d_recv", { definitionFile (TestPatches::gatedSine()) });
        // A control value of "c5" maps gate to control bus 5 in scsynth.
        score.add (0.0, "/s_new", { std::string ("gatedSine"), 1001, 0, 0, std::string ("gate"), std::string ("c5") });
        score.add (blockTime (40), "/c_set", { 5, 1.0f });
        score.add (blockTime (200), "/c_set", { 5, 0.0f });

        const auto keldra = renderWithKeldra (workspace, state, params);
        expectSameSamples (keldra, renderWithScsynth (workspace, score));

        // The envelope really opened at frame 2560 and not before.
        ASSERT_EQ (keldra.size(), (size_t) frames);
        // Exact zeros before 2560 show that the gate did not open early; matching scsynth alone
        // would not show this.
        for (size_t i = 0; i < 2560; ++i)
            ASSERT_EQ (keldra[i], 0.0f) << i;
    }

    TEST (ScsynthFidelity, ASawThroughAnFftAndBack)
    {
        // Saw.ar(220) -> FFT (a LocalBuf, Hann window) -> PV_BrickWall -> IFFT -> out: the
        // transforms' plans must be the ones scsynth makes. A buffer of 1024 frames runs on a
        // plan that the library makes at start-up; one of 65536 frames (a window of 1024) on
        // plans made when the unit is built.
        struct Case
        {
            // FFT takes buffer, input, hop 0.5, window type 1 (Hann), active 1 and window size. A
            // window size of 0 makes the window the buffer's full length, and IFFT takes the same
            // window arguments.
            float bufferFrames, windowFrames;
        };

        for (const auto& [bufferFrames, windowFrames] : { Case{ 1024.0f, 0.0f }, Case{ 65536.0f, 1024.0f } })
        {
            SCOPED_TRACE (bufferFrames);
            using W = SynthDefWriter;
            W def ("fftSaw");
            // Each call adds a constant to def and returns it as an input.
            const auto c = [&def] (float v) { return def.constant (v); };
            // MaxLocalBufs 1 reserves room for the single LocalBuf, which is 1 channel of
            // bufferFrames frames.
            def.addUnit ("MaxLocalBufs", W::scalar, { c (1.0f) }, 1);
            const auto buffer = W::output (def.addUnit ("LocalBuf", W::scalar, { c (1.0f), c (bufferFrames) }, 1));
            const auto saw = W::output (def.addUnit ("Saw", W::audio, { c (220.0f) }, 1));
            const auto chain = W::output (
                def.addUnit ("FFT", W::control, { buffer, saw, c (0.5f), c (1.0f), c (1.0f), c (windowFrames) }, 1));
            // A positive wipe of 0.05 clears the lowest 5% of bins.
            const auto filtered = W::output (def.addUnit ("PV_BrickWall", W::control, { chain, c (0.05f) }, 1));
            const auto back = W::output (def.addUnit ("IFFT", W::audio, { filtered, c (1.0f), c (windowFrames) }, 1));
            const auto scaled = W::output (def.addUnit ("BinaryOpUGen", W::audio, { back, c (0.3f) }, 1, W::multiply));
            // Out writes to bus 0 with the same signal on both channels, and the unit has no
            // outputs of its own.
            def.addUnit ("Out", W::audio, { c (0.0f), scaled, scaled }, 0);

            Workspace workspace;
            StateBuilder state;
            state.addSynth (1001, def);

            OscScore score;
            score.add (0.0, "/d_recv", { definitionFile (def) });
            score.add (0.0, "/s_new", { std::string ("fftSaw"), 1001, 0, 0 });

            expectSameSamples (renderWithKeldra (workspace, state), renderWithScsynth (workspace, score));
        }
    }

} // namespace scsynthFidelityTest
