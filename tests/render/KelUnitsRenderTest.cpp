// The Kel oscillators rendered end to end: a job whose state plays one of them gives its
// fundamental on both WAV channels, with no non-finite sample.
#include "KelRenderSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace rendertest;

namespace kelUnitsRenderTest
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
        { "KelOsc", { 440.0f, 2.0f, 0.5f, 0.0f }, 1, 440.0 },
        { "KelSuperSaw", { 220.0f, 0.0f, 0.5f, 0.5f }, 2, 220.0 },
        { "KelBow", { 220.0f, 0.12f, 0.5f, 0.0f, 0.0f, 1.0f }, 1, 220.0 },
        { "KelWave", { 220.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.7f, 1.0f }, 2, 220.0 },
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
            EXPECT_NEAR (strongestFrequency (settled, c.frequency * 0.8, c.frequency * 1.2, 0.5, 48000.0), c.frequency,
                         0.5);

            float peak = 0.0f;
            for (const float s : settled)
                peak = std::max (peak, std::abs (s));
            EXPECT_GT (peak, 0.05f);
        }
    }
}

// A definition may give a Kel unit more inputs than its row; the unit reads its row and
// nothing past it. Each unit plays twice in one synth, with its row's inputs on the left
// channel and with two inputs more on the right (KelVerb with 14 inputs against 11), and
// both channels must be equal sample for sample. The synth's random generator is seeded
// again before each, so that KelSuperSaw draws the same start phases for both.
TEST (KelUnitsRender, InputsPastTheRowAreNotRead)
{
    struct Case
    {
        const char* unit;
        int numSignals; // leading inputs fed a signal
        std::vector<float> settings;
        int numOutputs;
    };

    const Case cases[] = {
        { "KelDriveOS", 1, { 3.0f, 2.0f, 1.0f }, 1 },
        { "KelOsc", 0, { 440.0f, 1.5f, 0.3f, 620.0f }, 1 },
        { "KelSuperSaw", 0, { 220.0f, 0.4f, 0.5f, 0.7f }, 2 },
        { "KelSvf", 1, { 800.0f, 0.7f, 0.0f, 3.0f }, 1 },
        { "KelLadder", 1, { 1200.0f, 0.5f, 1.0f, 0.0f }, 1 },
        { "KelLimit", 2, { -6.0f, 0.05f, 0.003f }, 2 },
        { "KelVerb", 2, { 0.6f, 1.5f, 0.4f, 0.5f, 0.01f, 0.3f, 0.5f, 0.2f, 1.0f }, 2 },
        { "KelBow", 0, { 220.0f, 0.12f, 0.5f, 0.3f, 0.4f, 7.0f }, 1 },
        { "KelBody", 2, { 0.3f, 0.5f, 0.8f, 220.0f }, 2 },
        { "KelFM", 0, { 220.0f, 2.0f, 3.0f, 0.2f, 5.0f }, 1 },
        { "KelWave", 0, { 220.0f, 0.3f, 0.2f, 0.1f, 0.2f, 0.7f, 3.0f }, 2 },
        { "KelDyn", 4, { -18.0f, 4.0f, 6.0f, 0.005f, 0.12f, 0.0f, 0.3f, 0.5f, 0.0f, 1.0f }, 2 },
        { "KelTransient", 2, { 1.0f, -0.5f, 0.5f }, 2 },
        { "KelDelay", 2, { 0.05f, 0.07f, 0.5f, 0.2f, 20.0f, 0.3f, 0.0f, 0.0f, 0.0f, 0.5f }, 2 },
        { "KelString", 1, { 220.0f, 3.0f, 0.2f, 0.25f, 0.15f, 0.2f, 0.0f }, 1 },
        { "KelModal", 2, { 440.0f, 0.3f, 1.0f, 0.35f, 0.25f, 0.1f, 0.5f }, 2 },
        { "KelCab", 2, { 1.0f, 0.3f, 0.5f }, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.unit);
        KelPatch p ("extra");
        // A decaying burst of a sine: it excites the resonators and still drives the others.
        const auto signal = p.multiply (p.sine (330.0f), p.decay (p.impulse (4.0f), 0.2f));
        const auto play = [&] (int numExtra)
        {
            p.def.addUnit ("RandSeed", SynthDefWriter::control, { p.constant (1.0f), p.constant (1234.0f) }, 1);
            std::vector<KelPatch::Wire> inputs ((size_t) c.numSignals, signal);
            for (const float v : c.settings)
                inputs.push_back (p.constant (v));
            for (int k = 0; k < numExtra; ++k)
                inputs.push_back (p.constant (k == 0 ? 123.0f : -7.5f));
            const auto out = p.unit (c.unit, inputs, c.numOutputs);
            // Both outputs of a stereo unit, by the same arithmetic on either channel.
            return c.numOutputs == 1 ? out[0] : p.add (out[0], p.multiply (out[1], p.constant (0.5f)));
        };
        const bool verb = std::string (c.unit) == "KelVerb";
        const auto row = play (0);
        const auto more = play (verb ? 3 : 2);
        p.play (row, more);

        const auto r = renderKelDefinition (p.def, 48000.0, 24000);
        ASSERT_TRUE (r.ok) << r.failure;
        float peak = 0.0f;
        for (const float s : r.channels[0])
            peak = std::max (peak, std::abs (s));
        EXPECT_GT (peak, 1e-3f);
        EXPECT_EQ (r.channels[0], r.channels[1]);
    }
}

} // namespace kelUnitsRenderTest
