// KelDelay on real audio in a booted server: echo times, feedback, ping-pong and
// cross-feed, ducking, modulation, tone, high-pass and drive, the mix and the reset.

#include "KelDelay.h"
#include "KelEffectTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace kelunittest;

namespace kelDelayTest
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();

    enum Input
    {
        left,
        right,
        timeLeft,
        timeRight,
        feedback,
        tone,
        highPass,
        depth,
        drive,
        cross,
        ducking,
        mix
    };

    // Plain echoes: no feedback, cross-feed, modulation, drive or ducking, the tone open, the
    // high-pass at its lowest, wet only.
    std::vector<float> plain (float timeL, float timeR)
    {
        return { 0, 0, timeL, timeR, 0.0f, 0.0f, 20.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f };
    }

    Channels render (const std::vector<float>& inputs, const Channels& signal, int blocks)
    {
        UnitServer server ({ effectDefinition ("KelDelay", 12, 2, 2, "delay") });
        server.start ("delay", inputs);
        return runWithInput (server, signal, blocks);
    }

    std::vector<float> impulse (size_t length, size_t at = 0)
    {
        std::vector<float> x (length, 0.0f);
        x[at] = 1.0f;
        return x;
    }

    size_t loudest (const std::vector<float>& x, size_t from, size_t to)
    {
        size_t best = from;
        for (size_t n = from; n < to && n < x.size(); ++n)
            if (std::abs (x[n]) > std::abs (x[best]))
                best = n;
        return best;
    }

    double rms (const std::vector<float>& x, size_t from, size_t to)
    {
        return std::sqrt (energyOf (std::vector<float> (x.begin() + (long) from, x.begin() + (long) to)) /
                          (double) (to - from));
    }

    std::vector<float> sine (size_t length, double hz, double amplitude = 0.5)
    {
        return makeSignal (length, [=] (size_t n) { return amplitude * std::sin (twoPi * hz * n / sampleRate); });
    }

    TEST (KelDelay, EchoArrivesOneSampleAfterTheDelayTime)
    {
        struct Case
        {
            float seconds;
            double samples; // the time as the unit holds it
        };
        const Case cases[] = { { 0.1f, 4800.0 },  { 0.25f, 12000.0 }, { 1.5f, 72000.0 },
                               { 2.0f, 96000.0 }, { 5.0f, 96000.0 },  { 0.0f, 48.0 } };
        for (const auto& c : cases)
        {
            const auto out =
                render (plain (c.seconds, 0.05f), { impulse (64), impulse (64) }, (int) (c.samples / 64) + 60);
            EXPECT_EQ ((double) loudest (out[0], 0, out[0].size()), c.samples + 1.0) << c.seconds;
            EXPECT_EQ (loudest (out[1], 0, 4000), 2401u) << c.seconds;
            EXPECT_GT (std::abs (out[0][(size_t) c.samples + 1]), 0.8) << c.seconds;
        }
    }

    TEST (KelDelay, RepeatsFallByTheFeedbackEachPass)
    {
        struct Case
        {
            float input;
            double gain;
        };
        const Case cases[] = { { 0.3f, 0.3 }, { 0.6f, 0.6 }, { 0.98f, 0.98 }, { 1.5f, 0.98 }, { nan, 0.42 } };
        for (const auto& c : cases)
        {
            auto inputs = plain (0.1f, 0.1f);
            inputs[feedback] = c.input;
            // A 1 kHz tone burst of 50 ms: each 100 ms repeat is the one before times the gain.
            const auto burst = sine (2400, 1000.0);
            const auto out = render (inputs, { burst, burst }, 350);
            for (int k = 1; k <= 3; ++k)
            {
                const size_t first = (size_t) k * 4801 + 240, next = first + 4801;
                const double ratio = rms (out[0], next, next + 1920) / rms (out[0], first, first + 1920);
                EXPECT_NEAR (ratio, c.gain, 0.02 * c.gain) << c.input << " repeat " << k;
            }
        }
    }

    TEST (KelDelay, FullCrossFeedPingPongsBetweenTheChannels)
    {
        // A 400 Hz burst on the right only, where the tone filter passes it whole; its level
        // is read after the high-pass has settled. It enters the left line at half level,
        // and each line then feeds the other.
        const auto burst = sine (4600, 400.0, 1.0);
        const std::vector<float> silence (4600, 0.0f);
        auto inputs = plain (0.1f, 0.1f);
        inputs[feedback] = 0.5f;
        inputs[cross] = 1.0f;
        const auto out = render (inputs, { silence, burst }, 300);
        struct Echo
        {
            size_t at;
            double leftLevel, rightLevel;
        };
        const Echo echoes[] = { { 4801, 0.5, 0.0 }, { 9602, 0.0, 0.25 }, { 14403, 0.125, 0.0 } };
        const auto settled = [] (const std::vector<float>& x, size_t at)
        { return peakOf (std::vector<float> (x.begin() + (long) at + 2400, x.begin() + (long) at + 4500)); };
        for (const auto& e : echoes)
        {
            EXPECT_NEAR (settled (out[0], e.at), e.leftLevel, 0.003 + 0.01 * e.leftLevel) << e.at;
            EXPECT_NEAR (settled (out[1], e.at), e.rightLevel, 0.003 + 0.01 * e.rightLevel) << e.at;
        }
        // Before the first echo, nothing on either side.
        EXPECT_LT (peakOf (std::vector<float> (out[0].begin(), out[0].begin() + 4790)), 1e-6);
        EXPECT_LT (peakOf (std::vector<float> (out[1].begin(), out[1].begin() + 9590)), 1e-6);

        // Half cross-feed: the right input reaches the left line at a quarter, its own at half.
        inputs[cross] = 0.5f;
        inputs[feedback] = 0.0f;
        const auto half = render (inputs, { silence, burst }, 160);
        EXPECT_NEAR (settled (half[0], 4801), 0.25, 0.005);
        EXPECT_NEAR (settled (half[1], 4801), 0.5, 0.008);
    }

    TEST (KelDelay, DuckingHoldsTheRepeatsDownWhileTheDryPlays)
    {
        const auto tone = sine (48000, 440.0, 0.8);
        auto inputs = plain (0.05f, 0.05f);
        inputs[feedback] = 0.7f;
        const auto open = render (inputs, { tone, tone }, 1600);
        inputs[ducking] = 1.0f;
        const auto ducked = render (inputs, { tone, tone }, 1600);

        // While the dry tone plays the repeats are 1 / (1 + 8 env) as loud: below -12 dB.
        const double during = rms (ducked[0], 24000, 47000) / rms (open[0], 24000, 47000);
        EXPECT_LT (during, 0.25);
        EXPECT_GT (during, 0.05);
        // After the tone stops the envelope releases over 180 ms: a second later the repeats
        // are back within 1 dB.
        const double after = rms (ducked[0], 96000, 96000 + 4800) / rms (open[0], 96000, 96000 + 4800);
        EXPECT_NEAR (after, 1.0, 0.12);
    }

    TEST (KelDelay, ModulationBendsThePitchOfTheRepeats)
    {
        // Zero-crossing frequencies of a 1 kHz tone's repeats over 20 ms stretches.
        auto spread = [] (const std::vector<float>& x)
        {
            double lo = 1e9, hi = 0.0;
            for (size_t from = 24000; from + 960 < 96000; from += 960)
            {
                const double f =
                    zeroCrossingHz (std::vector<float> (x.begin() + (long) from, x.begin() + (long) from + 960));
                lo = std::min (lo, f);
                hi = std::max (hi, f);
            }
            return hi - lo;
        };
        const auto tone = sine (100000, 1000.0);
        auto inputs = plain (0.3f, 0.3f);
        const auto steady = render (inputs, { tone, tone }, 1500);
        inputs[depth] = 1.0f;
        const auto bent = render (inputs, { tone, tone }, 1500);
        EXPECT_LT (spread (steady[0]), 1.0);
        EXPECT_GT (spread (bent[0]), 8.0);
        EXPECT_LT (spread (bent[0]), 40.0); // 2.2 ms of wow and 0.25 ms of flutter: about 14 Hz either way
    }

    TEST (KelDelay, ToneHighPassAndDriveShapeTheRepeats)
    {
        struct Case
        {
            const char* what;
            int input;
            float value;
            double hz;
            double lo, hi; // repeat level relative to the plain repeat
        };
        const Case cases[] = {
            { "tone closed, 5 kHz", tone, 1.0f, 5000.0, 0.05, 0.2 },
            { "tone closed, 150 Hz", tone, 1.0f, 150.0, 0.95, 1.01 },
            { "high-pass 2 kHz, 100 Hz", highPass, 2000.0f, 100.0, 0.0, 0.08 },
            { "high-pass 2 kHz, 8 kHz", highPass, 2000.0f, 8000.0, 0.8, 1.01 },
            { "full drive, 440 Hz", drive, 1.0f, 440.0, 0.25, 0.5 },
        };
        for (const auto& c : cases)
        {
            const auto x = sine (24000, c.hz, 0.8);
            const auto reference = render (plain (0.1f, 0.1f), { x, x }, 420);
            auto inputs = plain (0.1f, 0.1f);
            inputs[(size_t) c.input] = c.value;
            const auto shaped = render (inputs, { x, x }, 420);
            const double ratio = rms (shaped[0], 9600, 24000) / rms (reference[0], 9600, 24000);
            EXPECT_GT (ratio, c.lo) << c.what;
            EXPECT_LT (ratio, c.hi) << c.what;
        }

        // Drive saturates: the 440 Hz repeat holds a third harmonic, the plain one none.
        const auto x = sine (24000, 440.0, 0.8);
        auto driven = plain (0.1f, 0.1f);
        driven[drive] = 1.0f;
        const auto d = render (driven, { x, x }, 420);
        const auto p = render (plain (0.1f, 0.1f), { x, x }, 420);
        EXPECT_GT (magnitudeAt (d[0], 1320.0, 9600, 14400) / magnitudeAt (d[0], 440.0, 9600, 14400), 0.03);
        EXPECT_LT (magnitudeAt (p[0], 1320.0, 9600, 14400) / magnitudeAt (p[0], 440.0, 9600, 14400), 1e-3);
        EXPECT_LE (peakOf (d[0]), std::tanh (4.5) / 4.5 + 1e-6);
    }

    TEST (KelDelay, MixZeroPassesTheInputExactly)
    {
        const auto a = sine (9000, 440.0), b = sine (9000, 1234.0, 0.7);
        auto inputs = plain (0.05f, 0.07f);
        inputs[feedback] = 0.6f;
        inputs[mix] = 0.0f;
        const auto out = render (inputs, { a, b }, 141);
        for (size_t n = 0; n < a.size(); ++n)
        {
            ASSERT_EQ (out[0][n], a[n]) << n;
            ASSERT_EQ (out[1][n], b[n]) << n;
        }
    }

    TEST (KelDelay, DelayTimeGlidesToANewValue)
    {
        UnitServer server ({ effectDefinition ("KelDelay", 12, 2, 2, "delay") });
        const int32_t node = server.start ("delay", plain (0.1f, 0.1f));
        server.run (10);
        const auto* unit = effectUnitOf<KelDelay> (server, node);
        EXPECT_DOUBLE_EQ (unit->delay[0], 0.1f * sampleRate);
        server.set (node, timeLeft, 1.0f);
        server.run (45); // 60 ms: one time constant
        EXPECT_NEAR (unit->delay[0], 48000.0 - (48000.0 - 4800.0) * std::exp (-1.0), 300.0);
        server.run (750); // 1 s more
        EXPECT_NEAR (unit->delay[0], 48000.0, 1e-2);
    }

    // A non-finite sample on one signal input is read as 0 there: with feedback and
    // cross-feed carrying each side into the other, the unit plays on both outputs what it
    // plays with a 0 in its place.
    TEST (KelDelay, ANonFiniteSampleCountsAsZeroBesideAFiniteChannel)
    {
        auto inputs = plain (0.01f, 0.015f);
        inputs[feedback] = 0.6f;
        inputs[cross] = 0.5f;
        inputs[mix] = 0.5f;
        const auto left = sine (9600, 300.0), right = sine (9600, 510.0, 0.4);
        for (const float bad : { nan, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() })
            for (const size_t channel : { (size_t) 0, (size_t) 1 })
            {
                Channels withBad{ left, right }, withZero{ left, right };
                for (size_t n = 2000; n < 2100; ++n)
                {
                    withBad[channel][n] = bad;
                    withZero[channel][n] = 0.0f;
                }
                const auto out = render (inputs, withBad, 150);
                const auto expected = render (inputs, withZero, 150);
                const std::string what = std::to_string (bad) + " on channel " + std::to_string (channel);
                EXPECT_GT (peakOf (expected[1 - channel], 2100), 0.05) << what;
                EXPECT_EQ (out[0], expected[0]) << what;
                EXPECT_EQ (out[1], expected[1]) << what;
            }
    }

    TEST (KelDelay, OverflowResetsTheDelayAndOutputsZero)
    {
        // Samples near the float limit overflow the line with feedback: those samples are 0 on
        // both sides and the delay restarts empty; the output never holds a non-finite value.
        std::vector<float> loud (20000, 0.0f);
        for (size_t n = 0; n < 200; ++n)
            loud[n] = 3.0e38f;
        auto inputs = plain (0.001f, 0.001f);
        inputs[feedback] = 0.98f;
        inputs[mix] = 0.5f;
        const auto out = render (inputs, { loud, loud }, 320);
        size_t zeros = 0;
        for (const auto& channel : out)
        {
            EXPECT_TRUE (allFinite (channel));
            for (size_t n = 0; n < 200; ++n)
                zeros += channel[n] == 0.0f ? 1 : 0;
        }
        EXPECT_GT (zeros, 0u);
    }
} // namespace kelDelayTest
