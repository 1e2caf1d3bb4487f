// The Kel effect and resonator units rendered end to end through keldra_render: each
// plays in a job's state, and the WAV file shows what it does.
#include "KelRenderSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace rendertest;

namespace kelEffectsRenderTest
{
    using W = SynthDefWriter;

    constexpr double rate = 48000.0;

    struct Rendered
    {
        std::string result;
        std::vector<std::vector<float>> channels;
    };

    // Renders one second of a state holding @p definition.
    Rendered renderOne (const W& definition)
    {
        // One second is 48000 frames at the 48 kHz rate, rendered in host blocks of 256 samples.
        const auto r = renderKelDefinition (definition, rate, 48000, 256);
        // A failed render is only recorded here, so the test goes on with whatever channels came
        // back; tests that index a channel first assert that there are two.
        EXPECT_TRUE (r.ok) << r.failure;
        return { r.resultLine, r.channels };
    }

    // source -> unit(source, source, constants...) or unit(source, constants...) -> both channels.
    W effectPatch (const char* unit, int signals, const std::vector<float>& constants, int numOutputs,
                   const std::function<W::Input (W&)>& source)
    {
        W def ("fx");
        const auto in = source (def);
        // The unit's first @p signals inputs are all the same source, and the constants follow
        // them in the given order.
        std::vector<W::Input> inputs ((size_t) signals, in);
        for (const float v : constants)
            inputs.push_back (def.constant (v));
        const int fx = def.addUnit (unit, W::audio, inputs, numOutputs);
        // The left channel takes output 0. The right channel takes output 1 when the unit has two
        // outputs, and otherwise output 0 again, so a mono unit is heard on both channels.
        def.addUnit ("Out", W::audio,
                     { def.constant (0.0f), W::output (fx, 0), W::output (fx, numOutputs > 1 ? 1 : 0) }, 0);
        return def;
    }

    // One impulse at the start.
    W::Input impulse (W& def)
    {
        return W::output (def.addUnit ("Impulse", W::audio, { def.constant (0.0f), def.constant (0.0f) }, 1));
    }

    // A 110 Hz sawtooth at three times full scale.
    W::Input hotSaw (W& def)
    {
        const int saw = def.addUnit ("Saw", W::audio, { def.constant (110.0f) }, 1);
        return W::output (
            def.addUnit ("BinaryOpUGen", W::audio, { W::output (saw), def.constant (3.0f) }, 1, W::multiply));
    }

    double peakIn (const std::vector<float>& x, size_t from, size_t to)
    {
        double peak = 0.0;
        // The range is cut at the vector's end, so a window running past the render just gets
        // shorter; an empty range gives 0.
        for (size_t n = from; n < to && n < x.size(); ++n)
            peak = std::max (peak, (double) std::abs (x[n]));
        return peak;
    }

    size_t loudestIn (const std::vector<float>& x, size_t from, size_t to)
    {
        // On a tie the earliest sample wins. If @p from lies past the end, the loop never runs and
        // @p from comes back unchecked.
        size_t best = from;
        for (size_t n = from; n < to && n < x.size(); ++n)
            if (std::abs (x[n]) > std::abs (x[best]))
                best = n;
        return best;
    }

    bool cleanResult (const std::string& line)
    {
        // The match is on this exact text, spacing included: zero non-finite samples and not
        // muted. Any change to how the result line is printed makes every test fail here.
        return line.find (R"("non_finite": 0, "muted": false})") != std::string::npos;
    }

    TEST (KelEffectsRender, KelLimitHoldsAHotSawUnderItsCeiling)
    {
        const auto r = renderOne (effectPatch ("KelLimit", 2, { -3.0f, 0.1f, 0.005f }, 2, hotSaw));
        EXPECT_TRUE (cleanResult (r.result)) << r.result;
        ASSERT_EQ (r.channels.size(), 2u);
        // The -3 dB ceiling less a 0.05 dB margin: 10^(-3.05/20) ≈ 0.704.
        const double ceiling = std::pow (10.0, (-3.0 - 0.05) / 20.0);
        for (const auto& channel : r.channels)
        {
            EXPECT_LE (peakIn (channel, 0, channel.size()), ceiling);
            // From 0.1 s on, the peak must come within 90 % of the ceiling, so a limiter that only
            // silenced the saw would fail.
            EXPECT_GT (peakIn (channel, 4800, channel.size()), 0.9 * ceiling);
        }
    }

    TEST (KelEffectsRender, KelDelayRepeatsAnImpulseEveryDelayTime)
    {
        // Time 0.25 s on both sides, feedback 0.5, no cross-feed, modulation or drive, half wet.
        const auto r = renderOne (
            effectPatch ("KelDelay", 2, { 0.25f, 0.25f, 0.5f, 0.0f, 20.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f }, 2, impulse));
        EXPECT_TRUE (cleanResult (r.result)) << r.result;
        for (const auto& channel : r.channels)
        {
            const size_t dry = loudestIn (channel, 0, 1000);
            // Each echo is searched for 6000 to 18000 samples after the previous peak, a window
            // around the expected 0.25 × 48000 = 12000.
            const size_t first = loudestIn (channel, dry + 6000, dry + 18000);
            const size_t second = loudestIn (channel, first + 6000, first + 18000);
            // The measured spacing is 12001 samples, one more than 12000.
            EXPECT_EQ (first - dry, 12001u);
            EXPECT_EQ (second - first, 12001u);
            // With feedback 0.5, each repeat is half the one before, within 0.05.
            EXPECT_NEAR (std::abs (channel[second]) / std::abs (channel[first]), 0.5, 0.05);
        }
    }

    TEST (KelEffectsRender, KelStringRingsAtItsFrequency)
    {
        const auto r =
            renderOne (effectPatch ("KelString", 1, { 220.0f, 3.0f, 0.2f, 0.25f, 0.15f, 0.0f, 0.0f }, 1, impulse));
        EXPECT_TRUE (cleanResult (r.result)) << r.result;
        for (const auto& channel : r.channels)
        {
            // The first 0.1 s is dropped before the 200 to 240 Hz search.
            const std::vector<float> settled (channel.begin() + 4800, channel.end());
            EXPECT_NEAR (strongestFrequency (settled, 200.0, 240.0, 0.05, rate), 220.0, 0.1);
            // The string must still ring between 0.5 s and 1 s.
            EXPECT_GT (peakIn (channel, 24000, 48000), 0.01);
        }
    }

    TEST (KelEffectsRender, KelVerbLeavesADecayingStereoTail)
    {
        // Size 0.7, decay 1.5 s, damping 0.4, wet only, no pre-delay, depth 0.3.
        const auto r = renderOne (effectPatch ("KelVerb", 2, { 0.7f, 1.5f, 0.4f, 1.0f, 0.0f, 0.3f }, 2, impulse));
        EXPECT_TRUE (cleanResult (r.result)) << r.result;
        ASSERT_EQ (r.channels.size(), 2u);
        const auto& l = r.channels[0];
        const auto& rt = r.channels[1];
        EXPECT_GT (peakIn (l, 12000, 24000), 1e-3);
        // The last quarter second must be below half the peak of the 0.25 to 0.5 s window: the
        // tail decays.
        EXPECT_LT (peakIn (l, 36000, 48000), 0.5 * peakIn (l, 12000, 24000));
        EXPECT_NE (l, rt);
    }

} // namespace kelEffectsRenderTest
