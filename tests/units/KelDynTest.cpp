// KelDyn: the static curve, the envelopes' times, the key high-pass switch, the neutral
// settings and the handling of non-finite inputs.

#include "KelDyn.h"
#include "KelUnitTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kelunittest;

namespace kelDynTest
{
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

enum Input
{
    inLeft,
    inRight,
    keyLeft,
    keyRight,
    threshold,
    ratio,
    knee,
    attack,
    release,
    keyCutoff,
    rmsShare,
    slowWeight,
    makeUp,
    mix
};

// Signal 0.5 / -0.25, key silent, every other input at its default.
std::vector<float> defaults()
{
    return {0.5f, -0.25f, 0.0f, 0.0f, -18.0f, 4.0f, 6.0f, 0.005f, 0.12f, 0.0f, 0.3f, 0.5f, 0.0f, 1.0f};
}

double coefficient (double seconds)
{
    return 1.0 - std::exp (-1.0 / (seconds * sampleRate));
}

double dbToGain (double db)
{
    return std::pow (10.0, db / 20.0);
}

class KelDynTest : public ::testing::Test
{
protected:
    UnitServer server;

    // Runs a synth of the given inputs for @p blocks blocks and returns the last left
    // sample divided by the left input.
    double settledGain (const std::vector<float>& inputs, int blocks = 1500)
    {
        const int32_t node = server.start ("KelDyn", inputs);
        const auto out = server.run (blocks);
        server.free (node);
        return out[0].back() / inputs[inLeft];
    }
};

TEST (KelDynCurve, QuadraticKneeBetweenUnityAndTheRatio)
{
    struct Case
    {
        double overshoot, ratio, knee, target;
    };
    const Case cases[] = {
        {10.0, 4.0, 0.0, -7.5},                 // hard knee
        {0.0, 4.0, 0.0, 0.0},                   // hard knee, at the threshold
        {0.0, 4.0, 6.0, -9.0 * 0.75 / 12.0},    // the knee's middle: -0.5625
        {-3.0, 4.0, 6.0, 0.0},                  // the knee's lower end
        {-10.0, 4.0, 6.0, 0.0},                 // below the knee
        {3.0, 4.0, 6.0, -2.25},                 // the knee's upper end joins the ratio line
        {1.0, 2.0, 6.0, -16.0 * 0.5 / 12.0},    // inside the knee
        {12.0, 20.0, 6.0, 12.0 * (0.05 - 1.0)}, // above the knee
        {20.0, 1.0, 6.0, 0.0},                  // ratio 1
        {0.005, 4.0, 0.01, 0.005 * -0.75},      // a knee of 0.01 dB counts as hard
    };
    for (const auto& c : cases)
        EXPECT_NEAR (KelDyn_staticCurve (c.overshoot, c.ratio, c.knee), c.target, 1e-12)
            << c.overshoot << " dB over, ratio " << c.ratio << ", knee " << c.knee;
}

TEST (KelDynCurve, SlowEnvelopeTimes)
{
    EXPECT_EQ (KelDyn_slowAttack (0.01), 0.045);
    EXPECT_EQ (KelDyn_slowAttack (0.1), 0.1);
    EXPECT_EQ (KelDyn_slowRelease (0.005), 0.05);
    EXPECT_DOUBLE_EQ (KelDyn_slowRelease (0.12), 0.54);
    EXPECT_EQ (KelDyn_slowRelease (5.0), 8.0);
}

TEST_F (KelDynTest, NeutralSettingsPassTheSignalUnchanged)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<int, float>> changes;
    };
    const Case cases[] = {
        {"silent key", {}},
        {"key below the knee", {{keyLeft, 0.07f}, {keyRight, -0.05f}}}, // -23 dB, knee from -21 dB
        {"mix 0 with a loud key and make-up", {{keyLeft, 1.0f}, {keyRight, 1.0f}, {makeUp, 12.0f}, {mix, 0.0f}}},
        {"non-finite key", {{keyLeft, nan}, {keyRight, inf}}},
    };
    for (const auto& c : cases)
    {
        auto inputs = defaults();
        for (const auto& [k, v] : c.changes)
            inputs[(size_t) k] = v;
        const int32_t node = server.start ("KelDyn", inputs);
        const auto out = server.run (40);
        server.free (node);
        for (size_t n = 0; n < out[0].size(); ++n)
        {
            ASSERT_EQ (out[0][n], 0.5f) << c.what << ", sample " << n;
            ASSERT_EQ (out[1][n], -0.25f) << c.what << ", sample " << n;
        }
    }
}

TEST_F (KelDynTest, SettledGainFollowsTheStaticCurvePlusMakeUp)
{
    // A steady key of level L (peak detection only) settles both envelopes on the curve.
    struct Case
    {
        float key, ratio, knee, makeUp, mix, weight;
        double expectedDb;
    };
    const double at18 = std::pow (10.0, -18.0 / 20.0), at8 = std::pow (10.0, -8.0 / 20.0);
    const Case cases[] = {
        {(float) at8, 4.0f, 0.0f, 0.0f, 1.0f, 0.5f, -7.5},
        {(float) at18, 4.0f, 6.0f, 0.0f, 1.0f, 0.5f, -0.5625},
        {(float) at8, 1.0f, 6.0f, 6.0f, 1.0f, 0.5f, 6.0},  // ratio 1: make-up only
        {(float) at8, 4.0f, 0.0f, 3.0f, 1.0f, 1.0f, -4.5}, // weight 1
        {(float) at8, 4.0f, 0.0f, 3.0f, 0.5f, 0.0f, 20.0 * std::log10 (1.0 + 0.5 * (dbToGain (-4.5) - 1.0))},
    };
    for (const auto& c : cases)
    {
        auto inputs = defaults();
        inputs[keyLeft] = c.key;
        inputs[keyRight] = -c.key;
        inputs[rmsShare] = 0.0f;
        inputs[ratio] = c.ratio;
        inputs[knee] = c.knee;
        inputs[makeUp] = c.makeUp;
        inputs[mix] = c.mix;
        inputs[slowWeight] = c.weight;
        EXPECT_NEAR (20.0 * std::log10 (settledGain (inputs)), c.expectedDb, 1e-4)
            << "key " << c.key << ", ratio " << c.ratio << ", make-up " << c.makeUp << ", mix " << c.mix;
    }
}

TEST_F (KelDynTest, RmsShareBlendsTowardsTheRootMeanSquare)
{
    // A steady key has RMS = peak, and the blend weighs sqrt 2 RMS against the peak: share 1
    // reads a steady key 3 dB hotter.
    auto inputs = defaults();
    inputs[keyLeft] = inputs[keyRight] = (float) std::pow (10.0, -13.0 / 20.0);
    inputs[knee] = 0.0f;
    inputs[rmsShare] = 1.0f;
    const double overshoot = -13.0 + 20.0 * std::log10 (std::sqrt (2.0)) + 18.0;
    EXPECT_NEAR (20.0 * std::log10 (settledGain (inputs)), -0.75 * overshoot, 1e-3);
}

TEST_F (KelDynTest, EnvelopeCoefficientsFollowAttackAndRelease)
{
    struct Case
    {
        float attack, release;
        double slowAttack, slowRelease;
    };
    const Case cases[] = {{0.01f, 0.12f, 0.045, 0.54}, {0.1f, 1.0f, 0.1, 4.5}, {0.0f, 9.0f, 0.045, 8.0}};
    for (const auto& c : cases)
    {
        auto inputs = defaults();
        inputs[attack] = c.attack;
        inputs[release] = c.release;
        const int32_t node = server.start ("KelDyn", inputs);
        server.run (2);
        const auto* unit = server.unitAs<KelDyn> (node);
        const double a = std::max (0.0001, (double) c.attack), r = std::min (5.0, (double) c.release);
        // The times are floats, the expected ones doubles: agree to float precision.
        EXPECT_NEAR (unit->fastAttackCoef, coefficient (a), 1e-6 * coefficient (a)) << c.attack;
        EXPECT_NEAR (unit->fastReleaseCoef, coefficient (r), 1e-6 * coefficient (r)) << c.release;
        EXPECT_NEAR (unit->slowAttackCoef, coefficient (c.slowAttack), 1e-6 * coefficient (c.slowAttack)) << c.attack;
        EXPECT_NEAR (unit->slowReleaseCoef, coefficient (c.slowRelease), 1e-6 * coefficient (c.slowRelease))
            << c.release;
        server.free (node);
    }
}

TEST_F (KelDynTest, KeyHighPassSwitchesOnAboveTenHertzAndHoldsAtFiveHundred)
{
    struct Case
    {
        float cutoff;
        double cached;
    };
    const Case cases[] = {{10.0f, -1.0}, {0.0f, -1.0}, {nan, -1.0}, {11.0f, 11.0}, {800.0f, 500.0}, {-5.0f, -1.0}};
    for (const auto& c : cases)
    {
        auto inputs = defaults();
        inputs[keyLeft] = inputs[keyRight] = 0.5f;
        inputs[keyCutoff] = c.cutoff;
        inputs[release] = 0.02f; // recovers quickly from the key's onset
        inputs[slowWeight] = 0.0f;
        const int32_t node = server.start ("KelDyn", inputs);
        const auto out = server.run (400);
        const auto* unit = server.unitAs<KelDyn> (node);
        EXPECT_EQ (unit->cutoff, c.cached) << c.cutoff;
        if (c.cached > 0.0)
        {
            EXPECT_DOUBLE_EQ (unit->g, std::tan (M_PI * c.cached / sampleRate)) << c.cutoff;
            // A steady key is removed by the high-pass: the gain returns to unity.
            EXPECT_NEAR (out[0].back(), 0.5f, 1e-4) << c.cutoff;
        }
        else
        {
            EXPECT_EQ (unit->a1, 1.0) << c.cutoff;
            EXPECT_LT (out[0].back(), 0.4f) << c.cutoff; // the steady key compresses
        }
        server.free (node);
    }
}

TEST_F (KelDynTest, NonFiniteParametersTakeTheirDefaults)
{
    // Each parameter once NaN and once infinite must give the samples of its default.
    auto reference = defaults();
    reference[keyLeft] = reference[keyRight] = 0.4f;
    reference[keyCutoff] = 0.0f;
    const int32_t ref = server.start ("KelDyn", reference);
    const auto expected = server.run (20);
    server.free (ref);

    for (int k = threshold; k <= mix; ++k)
        for (const float bad : {nan, inf, -inf})
        {
            auto inputs = reference;
            inputs[(size_t) k] = bad;
            const int32_t node = server.start ("KelDyn", inputs);
            const auto out = server.run (20);
            server.free (node);
            // The defaults are doubles, the reference inputs their nearest floats.
            for (int c = 0; c < 2; ++c)
                for (size_t n = 0; n < out[(size_t) c].size(); ++n)
                    ASSERT_NEAR (out[(size_t) c][n], expected[(size_t) c][n], 1e-6)
                        << "input " << k << " = " << bad << ", sample " << n;
        }
}

TEST_F (KelDynTest, NonFiniteSignalReadsAsZeroAndNeverReachesTheOutput)
{
    auto inputs = defaults();
    inputs[inLeft] = nan;
    inputs[inRight] = inf;
    inputs[keyLeft] = inputs[keyRight] = 0.3f;
    const int32_t node = server.start ("KelDyn", inputs);
    const auto out = server.run (20);
    for (const auto& channel : out)
        for (const float v : channel)
            ASSERT_EQ (v, 0.0f);
    EXPECT_LT (server.unitAs<KelDyn> (node)->fastEnv, 0.0); // the key still compresses
}

TEST_F (KelDynTest, NonFiniteResultResetsTheState)
{
    // A huge signal times a make-up gain overflows to infinity: that sample is 0, the
    // envelopes and the key filter start again, and a sane signal plays on.
    auto inputs = defaults();
    inputs[inLeft] = 3e38f;
    inputs[makeUp] = 24.0f;
    inputs[keyLeft] = inputs[keyRight] = 0.3f;
    inputs[keyCutoff] = 100.0f;
    const int32_t node = server.start ("KelDyn", inputs);
    const auto out = server.run (4);
    for (const auto& channel : out)
        for (size_t n = 0; n < channel.size(); ++n)
            ASSERT_TRUE (std::isfinite (channel[n])) << n;
    EXPECT_EQ (out[0].back(), 0.0f);
    EXPECT_EQ (out[1].back(), 0.0f);
    const auto* unit = server.unitAs<KelDyn> (node);
    EXPECT_EQ (unit->fastEnv, 0.0);
    EXPECT_EQ (unit->slowEnv, 0.0);
    EXPECT_EQ (unit->meanSquare, 0.0);
    EXPECT_EQ (unit->cutoff, -1.0);
    EXPECT_EQ (unit->keyL1, 0.0);

    server.set (node, inLeft, 0.5f);
    const auto after = server.run (2);
    EXPECT_GT (after[0].back(), 0.5f); // make-up 24 dB minus a little compression
    EXPECT_TRUE (allFinite (after[0]));
}

TEST_F (KelDynTest, ServerRateOfOneOrLessComputesAt48k)
{
    const int32_t node = server.start ("KelDyn", defaults());
    server.run (1);
    auto* unit = server.unitAs<KelDyn> (node);
    for (const double reported : {1.0, 0.0, 96000.0})
    {
        server.reconstructAtRate (node, reported);
        const double expected = reported > 1.0 ? reported : 48000.0;
        EXPECT_EQ (unit->sampleRate, expected) << reported;
        EXPECT_DOUBLE_EQ (unit->msCoef, 1.0 - std::exp (-1.0 / (0.01 * expected))) << reported;
    }
}
} // namespace kelDynTest
