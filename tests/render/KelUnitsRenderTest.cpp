// The Kel oscillators rendered end to end: a job whose state plays one of them gives its
// fundamental on both WAV channels, with no non-finite sample.
#include "RenderTestSupport.h"
#include "support/StateBuilder.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace rendertest;

namespace
{
using W = SynthDefWriter;

// Goertzel power of @p samples at @p frequency.
double powerAt (const std::vector<float>& samples, double frequency, double sampleRate)
{
    const double coefficient = 2.0 * std::cos (2.0 * M_PI * frequency / sampleRate);
    double s1 = 0.0, s2 = 0.0;

    for (const float x : samples)
    {
        const double s0 = x + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }

    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

double strongestFrequency (const std::vector<float>& samples, double from, double to, double sampleRate)
{
    double best = from, bestPower = -1.0;

    for (double f = from; f <= to; f += 0.5)
    {
        const double p = powerAt (samples, f, sampleRate);

        if (p > bestPower)
        {
            bestPower = p;
            best = f;
        }
    }

    return best;
}

// unit -> both outputs (a mono unit feeds both channels).
W oscillatorPatch (const char* unit, const std::vector<float>& inputs, int numOutputs)
{
    W def ("kel");
    std::vector<W::Input> in;

    for (const float value : inputs)
        in.push_back (def.constant (value));

    const int osc = def.addUnit (unit, W::audio, in, numOutputs);
    const auto right = W::output (osc, numOutputs > 1 ? 1 : 0);
    def.addUnit ("Out", W::audio, {def.constant (0.0f), W::output (osc, 0), right}, 0);
    return def;
}
} // namespace

TEST (KelUnitsRender, EachOscillatorRendersItsFundamentalOnBothChannels)
{
    struct Case
    {
        const char* unit;
        std::vector<float> inputs;
        int numOutputs;
        double frequency;
    };

    const Case cases[] = {
        {"KelOsc", {440.0f, 2.0f, 0.5f, 0.0f}, 1, 440.0},
        {"KelSuperSaw", {220.0f, 0.0f, 0.5f, 0.5f}, 2, 220.0},
        {"KelBow", {220.0f, 0.12f, 0.5f, 0.0f, 0.0f, 1.0f}, 1, 220.0},
        {"KelWave", {220.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.7f, 1.0f}, 2, 220.0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.unit);
        Workspace workspace;
        StateBuilder state;
        state.addSynth (1001, oscillatorPatch (c.unit, c.inputs, c.numOutputs));
        ASSERT_TRUE (state.writeBlob (workspace.path ("kel.state")));
        workspace.write ("job.json",
                         R"({"rate": 48000, "block": 512, "frames": 48000, "state": "kel.state", "out": "kel.wav"})");

        const auto result = workspace.render ("job.json");
        ASSERT_EQ (result.exitCode, 0) << result.standardError;
        EXPECT_NE (result.standardOutput.find (R"("non_finite": 0, "muted": false})"), std::string::npos)
            << result.standardOutput;

        const auto wav = readWav (workspace.path ("kel.wav"));
        ASSERT_TRUE (wav.valid);
        ASSERT_EQ (wav.channels.size(), 2u);

        for (const auto& channel : wav.channels)
        {
            // Skip the first tenth of a second, where KelBow's bow settles.
            const std::vector<float> settled (channel.begin() + 4800, channel.end());
            EXPECT_NEAR (strongestFrequency (settled, c.frequency * 0.8, c.frequency * 1.2, 48000.0), c.frequency, 0.5);

            float peak = 0.0f;
            for (const float s : settled)
                peak = std::max (peak, std::abs (s));
            EXPECT_GT (peak, 0.05f);
        }
    }
}
