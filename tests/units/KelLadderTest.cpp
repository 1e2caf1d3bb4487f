// KelLadder in a booted server: its saturator and drive curve, cached coefficients, the
// clamps of its inputs, the diode stages' limit and silence through non-finite bursts.

#include "KelLadder.h"
#include "KelUnitTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace kelunittest;

namespace kelLadderTest
{
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

enum Input
{
    signal,
    cutoff,
    resonance,
    drive,
    mode
};

using KelLadderTest = UnitServerTest;

TEST (KelLadderCurves, RationalSaturatorAndDriveGain)
{
    const float saturated[][2] = {{0.0f, 0.0f},   {1.0f, 28.0f / 36.0f}, {-1.0f, -28.0f / 36.0f}, {3.0f, 1.0f},
                                  {-3.0f, -1.0f}, {3.5f, 1.0f},          {-1e30f, -1.0f},         {inf, 1.0f}};
    for (const auto& c : saturated)
        EXPECT_FLOAT_EQ (KelLadder_tanhR (c[0]), c[1]) << c[0];
    EXPECT_TRUE (std::isnan (KelLadder_tanhR (nan)));

    const float gains[][2] = {{-1.0f, 0.0f}, {0.0f, 0.0f},  {0.5f, 0.5f}, {1.0f, 1.0f}, {3.0f, 2.0f},
                              {4.0f, 2.5f},  {10.0f, 2.5f}, {nan, 1.0f},  {inf, 2.5f},  {-inf, 0.0f}};
    for (const auto& c : gains)
        EXPECT_EQ (KelLadder_driveGain (c[0]), c[1]) << c[0];
}

// Coefficients follow the cutoff input: computed once for a held value, from the clamped
// cutoff, and every sample for a NaN (which equals nothing), at 1000 Hz.
TEST_F (KelLadderTest, CoefficientsAreCachedOnTheCutoffInput)
{
    struct Case
    {
        float input;
        double fc;
    };
    const double top = 0.425 * sampleRate;
    const Case cases[] = {{1000.0f, 1000.0}, {1.0f, 5.0},     {0.0f, 5.0}, {-200.0f, 5.0},
                          {-inf, 5.0},       {30000.0f, top}, {inf, top},  {nan, 1000.0}};
    for (const auto& c : cases)
    {
        const int32_t node = server.start ("KelLadder", {0.1f, c.input, 0.5f, 1.0f, 0.0f});
        server.run (2);
        const auto* unit = server.unitAs<KelLadder> (node);
        const float m = (float) (2.0 * pi * c.fc / (4.0 * sampleRate));
        EXPECT_FLOAT_EQ (unit->g, 0.9892f * m - 0.4324f * m * m + 0.1381f * m * m * m - 0.0202f * m * m * m * m)
            << c.input;
        EXPECT_FLOAT_EQ (unit->rc, 1.006f + 0.0536f * m - 0.095f * m * m - 0.05f * m * m * m * m) << c.input;
        const float t = (float) std::tan (pi * c.fc / (4.0 * sampleRate));
        EXPECT_FLOAT_EQ (unit->diodeG, std::clamp (t / (1.0f + t), 0.0001f, 0.72f)) << c.input;
        if (std::isnan (c.input))
            EXPECT_TRUE (std::isnan (unit->cachedCutoff));
        else
            EXPECT_EQ (unit->cachedCutoff, c.input);
        server.free (node);
    }

    // At the top cutoff the diode coefficient is tan(0.10625 pi) / (1 + tan(0.10625 pi)).
    const int32_t node = server.start ("KelLadder", {0.1f, (float) top, 0.5f, 1.0f, 4.0f});
    server.run (1);
    EXPECT_NEAR (server.unitAs<KelLadder> (node)->diodeG, 0.2575, 1e-4);
}

// Inputs whose effect is fixed: pairs that must give the same samples.
TEST_F (KelLadderTest, EquivalentInputsGiveIdenticalSamples)
{
    const auto in = [] (float s, float c, float r, float d, float m) { return std::vector<float>{s, c, r, d, m}; };
    const std::vector<EquivalentInputs> cases = {
        {"mode 2.5 plays mode 3", in (0.5f, 800.0f, 0.5f, 1.0f, 2.5f), in (0.5f, 800.0f, 0.5f, 1.0f, 3.0f)},
        {"mode 7 plays mode 5", in (0.5f, 800.0f, 0.5f, 1.0f, 7.0f), in (0.5f, 800.0f, 0.5f, 1.0f, 5.0f)},
        {"NaN mode plays mode 0", in (0.5f, 800.0f, 0.5f, 1.0f, nan), in (0.5f, 800.0f, 0.5f, 1.0f, 0.0f)},
        {"negative mode plays mode 0", in (0.5f, 800.0f, 0.5f, 1.0f, -3.0f), in (0.5f, 800.0f, 0.5f, 1.0f, 0.0f)},
        {"NaN resonance is 0", in (0.5f, 800.0f, nan, 1.0f, 0.0f), in (0.5f, 800.0f, 0.0f, 1.0f, 0.0f)},
        {"resonance above 1 is 1", in (0.5f, 800.0f, 5.0f, 1.0f, 4.0f), in (0.5f, 800.0f, 1.0f, 1.0f, 4.0f)},
        {"NaN drive is gain 1", in (0.5f, 800.0f, 0.5f, nan, 2.0f), in (0.5f, 800.0f, 0.5f, 1.0f, 2.0f)},
        {"drive 0.5 halves the input", in (1.0f, 800.0f, 0.5f, 0.5f, 0.0f), in (0.5f, 800.0f, 0.5f, 1.0f, 0.0f)},
        {"drive 3 doubles it", in (0.25f, 800.0f, 0.5f, 3.0f, 1.0f), in (0.5f, 800.0f, 0.5f, 1.0f, 1.0f)},
        {"drive 10 is 2.5 times", in (0.2f, 800.0f, 0.5f, 10.0f, 3.0f), in (0.5f, 800.0f, 0.5f, 1.0f, 3.0f)},
        {"negative drive silences", in (0.5f, 800.0f, 0.5f, -1.0f, 0.0f), in (0.0f, 800.0f, 0.5f, 1.0f, 0.0f)},
        {"NaN cutoff runs at 1000 Hz", in (0.5f, nan, 0.5f, 1.0f, 0.0f), in (0.5f, 1000.0f, 0.5f, 1.0f, 0.0f)},
        {"cutoff 0 runs at 5 Hz", in (0.5f, 0.0f, 0.5f, 1.0f, 4.0f), in (0.5f, 5.0f, 0.5f, 1.0f, 4.0f)},
        {"cutoff past Nyquist runs at the top", in (0.5f, 1e9f, 0.5f, 1.0f, 2.0f),
         in (0.5f, (float) (0.425 * sampleRate), 0.5f, 1.0f, 2.0f)},
    };
    expectIdenticalOutputs (server, "KelLadder", cases, 20);
}

// Resonance 1 gives k = 4.4: mode 5 is then mode 0 at 2.54 times the level.
TEST_F (KelLadderTest, CompensatedLowPassGainAtFullResonance)
{
    server.start ("KelLadder", {0.05f, 600.0f, 1.0f, 1.0f, 0.0f}, 0);
    server.start ("KelLadder", {0.05f, 600.0f, 1.0f, 1.0f, 5.0f}, 1);
    const auto out = server.run (40);
    for (size_t n = 0; n < out[0].size(); ++n)
        ASSERT_NEAR (out[1][n], 2.54f * out[0][n], 1e-5 + 1e-5 * std::abs (out[0][n])) << n;
    EXPECT_GT (peakOf (out[0]), 1e-3);
}

// A diode stage driven beyond 8 is held at 8 by the next tick.
TEST_F (KelLadderTest, DiodeStagesAreHeldWithinEight)
{
    const int32_t node = server.start ("KelLadder", {0.0f, 800.0f, 0.0f, 1.0f, 4.0f});
    server.run (1);
    auto* unit = server.unitAs<KelLadder> (node);
    for (const float v : {50.0f, -50.0f})
    {
        {
            const juce::ScopedLock lock (server.processor.getServerLock());
            unit->d1 = unit->d2 = unit->d3 = unit->d4 = v;
        }
        const auto out = server.run (1, 1)[0];
        EXPECT_TRUE (allFinite (out));
        EXPECT_LE (peakOf (out), 12.8 * 1.7); // 1.6 d4 through the decimators' largest gain
        for (const float d : {unit->d1, unit->d2, unit->d3, unit->d4})
        {
            EXPECT_LE (std::abs (d), 8.0f);
            EXPECT_GT (std::abs (d), 1.0f); // still on its way down from the limit
        }
    }
}

// A NaN or infinite signal silences the unit from its first sample for as long as it
// lasts; afterwards it plays like a synth started at that moment.
TEST_F (KelLadderTest, NonFiniteBurstsSilenceAndRestartCleanly)
{
    for (const float m : {0.0f, 3.0f, 4.0f})
        for (const float v : {nan, inf, -inf})
        {
            const std::vector<float> inputs{0.5f, 900.0f, 0.7f, 2.0f, m};
            const int32_t node = server.start ("KelLadder", inputs, 0);
            server.run (3);
            server.set (node, signal, v);
            const auto during = server.run (3, 1)[0];
            for (const float y : during)
                ASSERT_EQ (y, 0.0f) << m << " " << v;
            server.set (node, signal, inputs[signal]);
            server.run (1); // the reader ramps away from the burst with a NaN slope
            const int32_t fresh = server.start ("KelLadder", inputs, 1);
            const auto after = server.run (10);
            EXPECT_GT (peakOf (after[0]), 1e-3) << m << " " << v;
            EXPECT_EQ (after[0], after[1]) << m << " " << v;
            server.free (node);
            server.free (fresh);
        }
}

TEST_F (KelLadderTest, ExtremeInputsNeverMakeANonFiniteSample)
{
    int32_t nodes[5];
    for (int k = 0; k < 5; ++k)
        nodes[k] = server.start ("KelLadder", {0.5f, 1000.0f, 0.9f, 2.0f, (float) k}, 0);
    for (const float v : {nan, inf, -inf, 3e38f, -3e38f, 0.0f, 1e-30f})
    {
        for (int k = 0; k < 5; ++k)
            server.set (nodes[k], k, v);
        for (const auto& channel : server.run (3))
            ASSERT_TRUE (allFinite (channel)) << v;
    }
}
} // namespace kelLadderTest
