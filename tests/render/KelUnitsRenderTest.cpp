// The Kel oscillators rendered end to end: a job whose state plays one of them gives its
// fundamental on both WAV channels, with no non-finite sample.
#include "KelRenderSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace rendertest;

namespace
{
using W = SynthDefWriter;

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
        const auto r = renderKelDefinition (oscillatorPatch (c.unit, c.inputs, c.numOutputs), 48000.0, 48000);
        ASSERT_TRUE (r.ok) << r.failure;
        EXPECT_NE (r.resultLine.find (R"("non_finite": 0, "muted": false})"), std::string::npos) << r.resultLine;

        for (const auto& channel : r.channels)
        {
            // Skip the first tenth of a second, where KelBow's bow settles.
            const std::vector<float> settled (channel.begin() + 4800, channel.end());
            EXPECT_NEAR (strongestFrequency (settled, c.frequency * 0.8, c.frequency * 1.2, 0.5, 48000.0), c.frequency, 0.5);

            float peak = 0.0f;
            for (const float s : settled)
                peak = std::max (peak, std::abs (s));
            EXPECT_GT (peak, 0.05f);
        }
    }
}
