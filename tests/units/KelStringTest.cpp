// KelString on real audio in a booted server: its fundamental to within a cent, its decay,
// glide and mute, the frequency clamps, and the bounds on runaway and non-finite input.

#include "KelString.h"
#include "KelEffectTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kelunittest;

namespace kelStringTest
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();

    enum Input
    {
        excitation,
        frequency,
        decay,
        damping,
        dispersion,
        position,
        tension,
        mute
    };

    SynthDefWriter string()
    {
        return effectDefinition ("KelString", 8, 1, 1, "string");
    }

    std::vector<float> inputsFor (float hz, float decaySeconds = 3.0f, float muteAmount = 0.0f)
    {
        return { 0.0f, hz, decaySeconds, 0.2f, 0.25f, 0.15f, 0.0f, muteAmount };
    }

    std::vector<float> pluck (size_t length = 64)
    {
        std::vector<float> x (length, 0.0f);
        x[0] = 1.0f;
        return x;
    }

    std::vector<float> play (const std::vector<float>& inputs, int blocks, const std::vector<float>& drive = pluck())
    {
        UnitServer server ({ string() });
        server.start ("string", inputs);
        return runWithInput (server, { drive }, blocks, 1)[0];
    }

    // The strongest frequency near @p hz, refined to a hundredth of a cent.
    double measuredFundamental (const std::vector<float>& x, double hz, size_t from)
    {
        const double coarse = dominantFrequency (x, 0.97 * hz, 1.03 * hz, 0.0005 * hz, from);
        return dominantFrequency (x, coarse - 0.0005 * hz, coarse + 0.0005 * hz, 0.000005 * hz, from);
    }

    double cents (double measured, double expected)
    {
        return 1200.0 * std::log2 (measured / expected);
    }

    TEST (KelString, FundamentalIsWithinACentOfTheFrequency)
    {
        for (const float hz : { 55.0f, 110.0f, 220.0f, 440.0f, 880.0f, 1760.0f, 3520.0f })
        {
            const auto out = play (inputsFor (hz, 8.0f), 1500);
            ASSERT_TRUE (allFinite (out)) << hz;
            EXPECT_NEAR (cents (measuredFundamental (out, hz, 4800), hz), 0.0, 1.0) << hz;
        }
    }

    TEST (KelString, FrequencyOutsideTheRangeIsHeldAtItsLimit)
    {
        struct Case
        {
            float input, heldAt;
        };
        const Case cases[] = { { 10.0f, 20.0f }, { -500.0f, 20.0f }, { 30000.0f, 16800.0f }, { nan, 220.0f } };
        for (const auto& c : cases)
        {
            auto in = inputsFor (c.input);
            auto held = inputsFor (c.heldAt);
            EXPECT_EQ (play (in, 200), play (held, 200)) << c.input;
        }
    }

    TEST (KelString, DecayFollowsTheDecayInput)
    {
        // The loop gains lose 60 dB over T = T0 (F / 440)^-0.35 for the first string and over
        // 1.55 T for the second, so the tail falls between the two rates; doubling the decay
        // input halves the rate.
        const double hz = 220.0;
        double rates[2];
        for (int k = 0; k < 2; ++k)
        {
            const float t0 = k == 0 ? 1.0f : 2.0f;
            const double t = t0 * std::pow (hz / 440.0, -0.35);
            const auto out = play (inputsFor ((float) hz, t0), (int) (0.9 * t * sampleRate / blockSize));
            rates[k] = decayRate (out, (size_t) (0.1 * t * sampleRate), (size_t) (0.8 * t * sampleRate), 2400);
            EXPECT_LT (rates[k], -60.0 / (1.55 * t) * 0.9) << t0;
            EXPECT_GT (rates[k], -60.0 / t * 1.1) << t0;
        }
        EXPECT_NEAR (rates[0] / rates[1], 2.0, 0.1);
    }

    TEST (KelString, MuteStopsTheString)
    {
        const auto open = play (inputsFor (220.0f), 200);
        const auto muted = play (inputsFor (220.0f, 3.0f, 1.0f), 200);
        // Muted: T = 0.015 T0 (F / 440)^-0.35 + 0.025 = 0.082 s, with a darker loss filter.
        EXPECT_LT (decayRate (muted, 1200, 4800, 240), -400.0);
        EXPECT_LT (energyOf (muted, 4800), 1e-6 * energyOf (open, 4800));
    }

    TEST (KelString, PitchGlidesWithTheFrequencyInput)
    {
        UnitServer server ({ string() });
        const int32_t node = server.start ("string", inputsFor (220.0f, 8.0f));
        const auto before = runWithInput (server, { pluck() }, 400, 1)[0];
        EXPECT_NEAR (cents (measuredFundamental (before, 220.0, 4800), 220.0), 0.0, 1.0);

        // Without a new pluck the ringing string follows the new frequency.
        server.set (node, frequency, 330.0f);
        const auto after = runWithInput (server, {}, 1000, 1)[0];
        EXPECT_NEAR (cents (measuredFundamental (after, 330.0, 4800), 330.0), 0.0, 1.0);
        EXPECT_GT (peakOf (after, 48000), 1e-3);
    }

    TEST (KelString, RunawayExcitationStaysBoundedAndNonFiniteReadsAsSilence)
    {
        UnitServer server ({ string() });
        const int32_t node = server.start ("string", inputsFor (220.0f, 30.0f));
        const auto loud = makeSignal (48000, [] (size_t n) { return n % 2 == 0 ? 1000.0 : -1000.0; });
        const auto out = runWithInput (server, { loud }, 750, 1)[0];
        EXPECT_TRUE (allFinite (out));
        const auto* unit = effectUnitOf<KelString> (server, node);
        for (const auto& line : unit->strings)
            for (uint64_t k = 0; k < line.size; ++k)
                ASSERT_LE (std::abs (line.data[k]), 8.0f);

        std::vector<float> bad (4800, nan);
        bad[100] = std::numeric_limits<float>::infinity();
        EXPECT_EQ (peakOf (play (inputsFor (220.0f), 100, bad)), 0.0);

        // Non-finite samples in a pluck read as 0 and the rest passes: the string rings as
        // with zeros in their place.
        auto dirty = pluck (400), clean = pluck (400);
        for (const size_t n : { 1, 100, 333 })
        {
            dirty[n] = n == 100 ? -std::numeric_limits<float>::infinity() : nan;
            clean[n] = 0.0f;
        }
        const auto rung = play (inputsFor (220.0f), 100, clean);
        EXPECT_GT (peakOf (rung), 1e-2);
        EXPECT_EQ (play (inputsFor (220.0f), 100, dirty), rung);
    }
} // namespace kelStringTest
