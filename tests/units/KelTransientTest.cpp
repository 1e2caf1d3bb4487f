// KelTransient: the target's limits, the speed's time factor, the neutral setting and the
// handling of non-finite inputs.

#include "KelTransient.h"
#include "KelUnitTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kelunittest;

namespace kelTransientTest
{
// Quiet NaN and infinity are fed as signal, amount and speed inputs to check that each non-finite
// value is handled.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();
// Added before scaling and subtracted after it, so a 0 dB offset returns middle unchanged. For
// example, above(0.1, 20) = 0.10003 · 10 − 0.00003 = 1.00027.
constexpr double floorLevel = 3e-5;

// Names the five inputs in the order the vectors given to server.start list them: left, right,
// attack amount, sustain amount, speed.
enum Input
{
    inLeft,
    inRight,
    attackAmount,
    sustainAmount,
    speed
};

// The envelope level that lies @p db above @p middle in the unit's floored decibels.
double above (double middle, double db)
{
    return (floorLevel + middle) * std::pow (10.0, db / 20.0) - floorLevel;
}

// Gives the one-pole coefficient for a time constant at the test's sampleRate. With seconds ·
// sampleRate = 24 samples it is 1 − e^(−1/24) ≈ 0.0408, and longer times give smaller
// coefficients.
double coefficient (double seconds)
{
    return 1.0 - std::exp (-1.0 / (seconds * sampleRate));
}

using KelTransientTest = UnitServerTest;

TEST (KelTransientTarget, DifferencesScaledByTheAmountsAndLimited)
{
    struct Case
    {
        const char* what;
        double fastDb, slowDb, attack, sustain, target;
    };
    const double middle = 0.1;
    // The cases pin the limits: attack 1 on the sharp onset is held at +16, while negative results
    // go down to −24 (40 dB with both amounts −1). A fast or slow envelope below middle adds
    // nothing.
    const Case cases[] = {
        {"sharp onset, attack 1", 30.0, -10.0, 1.0, 0.0, 16.0}, // 21 dB limited to +16
        {"sharp onset, attack -1", 30.0, -10.0, -1.0, 0.0, -21.0},
        {"onset of exactly 24 dB, attack 0.5", 24.0, 0.0, 0.5, 0.0, 10.5},
        {"tail 12 dB over the middle, sustain 1", -5.0, 12.0, 0.0, 1.0, 10.5},
        {"tail, sustain -1", -5.0, 12.0, 0.0, -1.0, -10.5},
        {"both at 24 dB, attack 1, sustain -1", 24.0, 24.0, 1.0, -1.0, 0.0},
        {"both at 40 dB, attack -1, sustain -1", 40.0, 40.0, -1.0, -1.0, -24.0}, // -42 limited
        {"negative differences count as 0", -6.0, -6.0, 1.0, 1.0, 0.0},
        {"both amounts 0", 30.0, 30.0, 0.0, 0.0, 0.0},
    };
    // Both envelopes are built relative to the same middle of 0.1, so only their decibel offsets
    // differ between cases.
    for (const auto& c : cases)
        EXPECT_NEAR (
            KelTransient_target (above (middle, c.fastDb), middle, above (middle, c.slowDb), c.attack, c.sustain),
            c.target, 1e-9)
            << c.what;
}

TEST (KelTransientTarget, BothAmountsZeroSkipTheLogarithms)
{
    // NaN envelopes would spread through any arithmetic, so an exact 0 shows they are not read
    // when both amounts are 0.
    EXPECT_EQ (KelTransient_target (std::nan (""), 0.0, std::nan (""), 0.0, 0.0), 0.0);
}

TEST_F (KelTransientTest, SpeedScalesEveryEnvelopeTimeButNotTheGainSmoothing)
{
    struct Case
    {
        float speed;
        double factor;
    };
    // These pairs fit a factor of 2^(1 − 2·speed) over [0, 1]. A speed below 0 acts as 0, and a
    // non-finite speed acts as the neutral 0.5.
    const Case cases[] = {
        {0.0f, 2.0}, {0.5f, 1.0}, {1.0f, 0.5}, {nan, 1.0}, {inf, 1.0}, {-3.0f, 2.0}, {0.25f, std::sqrt (2.0)}};
    for (const auto& c : cases)
    {
        const int32_t node = server.start ("KelTransient", {0.1f, 0.1f, 0.5f, 0.5f, c.speed});
        // One block is run before any field is read, so the coefficients are checked as the unit
        // has set them.
        server.run (1);
        const auto* unit = server.unitAs<KelTransient> (node);
        EXPECT_NEAR (KelTransient_timeFactor (unit->speed), c.factor, 1e-12) << c.speed;
        const double m = c.factor;
        EXPECT_NEAR (unit->fastAttackCoef, coefficient (m * 0.0005), 1e-12) << c.speed;
        EXPECT_NEAR (unit->fastReleaseCoef, coefficient (m * 0.015), 1e-12) << c.speed;
        EXPECT_NEAR (unit->middleAttackCoef, coefficient (m * 0.016), 1e-12) << c.speed;
        EXPECT_NEAR (unit->middleReleaseCoef, coefficient (m * 0.065), 1e-12) << c.speed;
        EXPECT_NEAR (unit->slowAttackCoef, coefficient (m * 0.035), 1e-12) << c.speed;
        EXPECT_NEAR (unit->slowReleaseCoef, coefficient (m * 0.28), 1e-12) << c.speed;
        // The gain smoothing keeps its 0.5 ms time whatever the speed.
        EXPECT_DOUBLE_EQ (unit->gainCoef, coefficient (0.0005)) << c.speed;
        // Each case starts a new node, so no state carries over from the previous speed.
        server.free (node);
    }
}

TEST_F (KelTransientTest, NeutralAmountsPassTheSignalUnchanged)
{
    for (const float amount : {0.0f, nan, inf})
    {
        // Constant, different values on the two channels make any gain change or channel mix-up
        // break the exact equality below.
        const int32_t node = server.start ("KelTransient", {0.5f, -0.25f, amount, amount, 0.2f});
        const auto out = server.run (10);
        server.free (node);
        for (size_t n = 0; n < out[0].size(); ++n)
        {
            ASSERT_EQ (out[0][n], 0.5f) << amount << ", sample " << n;
            ASSERT_EQ (out[1][n], -0.25f) << amount << ", sample " << n;
        }
    }
}

TEST_F (KelTransientTest, OnsetOfASteadyLevelIsBoostedThenReturnsToUnity)
{
    // A step from silence is an onset: the fast envelope leads, the gain rises, and once all
    // three envelopes have reached the level the gain falls back to 0 dB.
    const int32_t node = server.start ("KelTransient", {0.2f, 0.2f, 1.0f, 0.0f, 0.5f});
    // Speed 0.5 gives a time factor of 1, so the envelope times are the base ones.
    const auto out = server.run (150);
    double peak = 0.0;
    for (size_t n = 0; n < 960; ++n)
        peak = std::max (peak, (double) out[0][n]);
    // The onset peak must exceed the steady 0.2 by more than 10 dB within the first 960 samples.
    EXPECT_GT (20.0 * std::log10 (peak / 0.2), 10.0);
    EXPECT_NEAR (out[0].back(), 0.2f, 0.002f);
    EXPECT_EQ (out[0], out[1]);
    // The slow envelope nearing 0.2 shows the return to unity follows the envelopes settling.
    EXPECT_GT (server.unitAs<KelTransient> (node)->slowEnv, 0.19);
}

// A non-finite signal reads as 0, and the other channel's signal still passes: both
// channels sound as with a 0 in its place.
TEST_F (KelTransientTest, NonFiniteSignalReadsAsZero)
{
    // With both channels non-finite, every output sample and the fast envelope stay at 0.
    const int32_t bad = server.start ("KelTransient", {nan, -inf, 1.0f, 1.0f, 0.5f});
    for (const auto& channel : server.run (5))
        for (const float v : channel)
            ASSERT_EQ (v, 0.0f);
    EXPECT_EQ (server.unitAs<KelTransient> (bad)->fastEnv, 0.0);
    server.free (bad);

    for (const float v : {nan, inf, -inf})
        for (const int badInput : {0, 1})
        {
            std::vector<float> clean{0.2f, 0.2f, 1.0f, 1.0f, 0.5f};
            clean[(size_t) badInput] = 0.0f;
            auto dirty = clean;
            dirty[(size_t) badInput] = v;
            // The extra argument, together with run's 4, places the units' outputs on channels 0–1
            // and 2–3, which is how the comparisons read them.
            const int32_t a = server.start ("KelTransient", dirty, 0);
            const int32_t b = server.start ("KelTransient", clean, 2);
            const auto out = server.run (20, 4);
            // The finite channel must still carry signal, so a bad value on one channel does not
            // silence the other.
            EXPECT_GT (peakOf (out[(size_t) (1 - badInput)]), 0.1) << v;
            EXPECT_EQ (out[0], out[2]) << v;
            EXPECT_EQ (out[1], out[3]) << v;
            server.free (a);
            server.free (b);
        }
}

TEST_F (KelTransientTest, NonFiniteResultResetsTheEnvelopesAndKeepsTheSpeed)
{
    // An onset boost on a signal near the float limit overflows: that sample is 0 and the
    // envelopes and the gain start again.
    const int32_t node = server.start ("KelTransient", {3e38f, 3e38f, 1.0f, 0.0f, 1.0f});
    const auto out = server.run (1);
    for (const auto& channel : out)
        ASSERT_TRUE (allFinite (channel));
    const auto* unit = server.unitAs<KelTransient> (node);
    EXPECT_EQ (unit->speed, 1.0);
    // After the reset the coefficients still use speed 1, that is, a time factor of 0.5.
    EXPECT_DOUBLE_EQ (unit->fastAttackCoef, coefficient (0.5 * 0.0005));
    bool zeroSeen = false;
    for (const float v : out[0])
        zeroSeen = zeroSeen || v == 0.0f;
    EXPECT_TRUE (zeroSeen);
}

TEST_F (KelTransientTest, ServerRateOfOneOrLessComputesAt48k)
{
    const int32_t node = server.start ("KelTransient", {0.0f, 0.0f, 0.0f, 0.0f, 0.5f});
    server.run (1);
    auto* unit = server.unitAs<KelTransient> (node);
    for (const double reported : {1.0, -5.0, 44100.0})
    {
        server.reconstructAtRate (node, reported);
        // For −5, sampleRate falls back to 48000, so gainCoef = 1 − e^(−1/24). For 44100, the
        // reported rate is kept.
        const double expected = reported > 1.0 ? reported : 48000.0;
        EXPECT_EQ (unit->sampleRate, expected) << reported;
        EXPECT_DOUBLE_EQ (unit->gainCoef, 1.0 - std::exp (-1.0 / (0.0005 * expected))) << reported;
        // Rebuilding at a new rate keeps the speed that was already read.
        EXPECT_EQ (unit->speed, 0.5) << reported;
    }
}
} // namespace kelTransientTest
