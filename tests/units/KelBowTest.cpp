// KelBow: seeding, its level normaliser, determinism, the sanitised inputs and the reset.

#include "KelBow.h"
#include "KelUnitTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kelunittest;

namespace
{
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

enum Input
{
    frequency,
    width,
    brightness,
    noise,
    instability,
    seed
};

using KelBowTest = UnitServerTest;

// The phase a seed gives: one step of the generator, read bipolar.
double startPhaseOf (uint32 s)
{
    KelNoise g{s};
    g.step();
    return 0.5 * (g.bipolar() + 1.0);
}

TEST (KelBowNormaliser, KeepsTheLevelOfEveryWidthAndLimitsNarrowOnes)
{
    EXPECT_DOUBLE_EQ (KelBow_normaliser (0.25),
                      std::sqrt ((1.0 / 3.0) / (0.5208333333333334 - 1.5 * (1.0 / 3.0 - 0.375))));
    EXPECT_NEAR (KelBow_normaliser (0.25), 0.7559, 1e-4);
    EXPECT_EQ (KelBow_normaliser (0.02), 2.0);
    EXPECT_LT (KelBow_normaliser (0.5), KelBow_normaliser (0.25));
}

TEST_F (KelBowTest, SeedingTable)
{
    for (const auto& c : seedingTable())
    {
        const int32_t node = server.start ("KelBow", {220.0f, 0.12f, 0.5f, 0.0f, 0.0f, c.input});
        server.run (1, 1);
        const auto* unit = server.unitAs<KelBow> (node);
        EXPECT_EQ (unit->seed, c.seed) << c.input;
        server.free (node);
    }
}

TEST_F (KelBowTest, ConstructorStartsAtTheSeedsPhaseWithTheDefaultPeriod)
{
    const int32_t node = server.start ("KelBow", {220.0f, 0.3f, 0.5f, 0.2f, 0.4f, 5.0f});
    server.run (2, 1);
    server.reconstruct (node);
    const auto* unit = server.unitAs<KelBow> (node);
    EXPECT_EQ (unit->mOutBuf[0][0], 0.0f);
    EXPECT_EQ (unit->seed, 5u);
    KelNoise g{5};
    g.step();
    EXPECT_EQ (unit->rng.state, g.state);
    EXPECT_EQ (unit->phase, startPhaseOf (5));
    EXPECT_EQ (unit->width, 0.12);
    EXPECT_EQ (unit->freqFactor, 1.0);
    EXPECT_EQ (unit->amplitude, 1.0);
    EXPECT_FALSE (unit->periodReady);
    EXPECT_FALSE (unit->bankPrimed);
    EXPECT_DOUBLE_EQ (unit->dcCoef, 1.0 - 10.0 * 3.141592653589793 / sampleRate);
}

TEST_F (KelBowTest, WithoutInstabilityThePeriodKeepsTheWidthAndItsNormaliser)
{
    const int32_t node = server.start ("KelBow", {220.0f, 0.25f, 0.5f, 0.0f, 0.0f, 9.0f});
    server.run (1, 1);
    const auto* unit = server.unitAs<KelBow> (node);
    EXPECT_EQ (unit->freqFactor, 1.0);
    EXPECT_EQ (unit->width, 0.25);
    EXPECT_DOUBLE_EQ (unit->amplitude, KelBow_normaliser (0.25));

    // A width that is not finite plays the default width (0.12 in double precision, which
    // no float input gives exactly).
    for (const float w : {nan, inf})
    {
        const int32_t other = server.start ("KelBow", {220.0f, w, 0.5f, 0.0f, 0.0f, 9.0f});
        server.run (1, 1);
        EXPECT_EQ (server.unitAs<KelBow> (other)->width, 0.12) << w;
    }
}

TEST_F (KelBowTest, PlaysItsFundamental)
{
    server.start ("KelBow", {220.0f, 0.12f, 0.5f, 0.0f, 0.0f, 1.0f});
    const auto out = server.run (750, 1)[0];
    EXPECT_NEAR (dominantFrequency (out, 180.0, 260.0, 0.1, 4800), 220.0, 0.2);
    EXPECT_TRUE (allFinite (out));
    EXPECT_GT (peakOf (out, 4800), 0.2);
}

TEST_F (KelBowTest, EqualSeedsGiveEqualSoundAndOtherSeedsDiffer)
{
    const std::vector<float> inputs{196.0f, 0.15f, 0.7f, 0.6f, 0.8f, 42.0f};
    server.start ("KelBow", inputs, 0);
    server.start ("KelBow", inputs, 1);
    auto other = inputs;
    other[seed] = 43.0f;
    server.start ("KelBow", other, 2);
    const auto out = server.run (200, 3);
    EXPECT_EQ (out[0], out[1]);
    EXPECT_NE (out[0], out[2]);
}

// Inputs the rules map onto others: pairs that must give the same samples.
TEST_F (KelBowTest, SanitisedInputsGiveTheSamplesOfTheirReplacement)
{
    struct Case
    {
        const char* what;
        std::vector<float> a, b;
    };
    const Case cases[] = {
        {"frequency -220 sounds like 220",
         {-220.0f, 0.12f, 0.5f, 0.3f, 0.5f, 7.0f},
         {220.0f, 0.12f, 0.5f, 0.3f, 0.5f, 7.0f}},
        {"brightness NaN is brightness 0.5",
         {220.0f, 0.12f, nan, 0.3f, 0.5f, 7.0f},
         {220.0f, 0.12f, 0.5f, 0.3f, 0.5f, 7.0f}},
        {"brightness below 0 is 0", {220.0f, 0.12f, -2.0f, 0.3f, 0.5f, 7.0f}, {220.0f, 0.12f, 0.0f, 0.3f, 0.5f, 7.0f}},
        {"brightness above 1 is 1", {220.0f, 0.12f, 9.0f, 0.3f, 0.5f, 7.0f}, {220.0f, 0.12f, 1.0f, 0.3f, 0.5f, 7.0f}},
        {"width clamps to 0.5", {220.0f, 0.9f, 0.5f, 0.3f, 0.5f, 7.0f}, {220.0f, 0.5f, 0.5f, 0.3f, 0.5f, 7.0f}},
        {"width clamps to 0.02", {220.0f, 0.0f, 0.5f, 0.3f, 0.5f, 7.0f}, {220.0f, 0.02f, 0.5f, 0.3f, 0.5f, 7.0f}},
        {"noise above 1 is 1", {220.0f, 0.12f, 0.5f, 4.0f, 0.5f, 7.0f}, {220.0f, 0.12f, 0.5f, 1.0f, 0.5f, 7.0f}},
        {"noise NaN is off", {220.0f, 0.12f, 0.5f, nan, 0.5f, 7.0f}, {220.0f, 0.12f, 0.5f, 0.0f, 0.5f, 7.0f}},
        {"noise infinite is off", {220.0f, 0.12f, 0.5f, inf, 0.5f, 7.0f}, {220.0f, 0.12f, 0.5f, 0.0f, 0.5f, 7.0f}},
        {"instability NaN is 0", {220.0f, 0.12f, 0.5f, 0.3f, nan, 7.0f}, {220.0f, 0.12f, 0.5f, 0.3f, 0.0f, 7.0f}},
        {"instability above 1 is 1", {220.0f, 0.12f, 0.5f, 0.3f, 3.0f, 7.0f}, {220.0f, 0.12f, 0.5f, 0.3f, 1.0f, 7.0f}},
        {"frequency NaN is 0", {nan, 0.12f, 0.5f, 0.3f, 0.5f, 7.0f}, {0.0f, 0.12f, 0.5f, 0.3f, 0.5f, 7.0f}},
        {"seed NaN is seed 1", {220.0f, 0.12f, 0.5f, 0.3f, 0.5f, nan}, {220.0f, 0.12f, 0.5f, 0.3f, 0.5f, 1.0f}},
    };
    for (const auto& c : cases)
    {
        const int32_t a = server.start ("KelBow", c.a, 0);
        const int32_t b = server.start ("KelBow", c.b, 1);
        const auto out = server.run (40, 2);
        ASSERT_EQ (out[0], out[1]) << c.what;
        ASSERT_TRUE (allFinite (out[0])) << c.what;
        server.free (a);
        server.free (b);
    }
}

TEST_F (KelBowTest, WidthOneHalfPutsTheSecondJumpOnTheWrap)
{
    server.start ("KelBow", {440.0f, 0.5f, 0.5f, 0.0f, 0.0f, 3.0f});
    const auto out = server.run (200, 1)[0];
    EXPECT_TRUE (allFinite (out));
    EXPECT_NEAR (dominantFrequency (out, 400.0, 480.0, 0.1, 4800), 440.0, 0.3);
}

TEST_F (KelBowTest, NonFiniteStateOutputsZeroAndRestartsFromTheSeedsPhase)
{
    const int32_t node = server.start ("KelBow", {220.0f, 0.12f, 0.5f, 0.4f, 0.5f, 11.0f});
    server.run (10, 1);
    uint32 rngBefore = 0;
    {
        const juce::ScopedLock lock (server.processor.getServerLock());
        auto* unit = server.unitAs<KelBow> (node);
        unit->lp1 = std::nan ("");
        rngBefore = unit->rng.state;
    }
    const auto out = server.run (1, 1)[0];
    EXPECT_EQ (out[0], 0.0f);
    EXPECT_TRUE (allFinite (out));
    EXPECT_NE (out[10], 0.0f);

    // The reset returned to the construction phase but let the generator run on.
    const auto* unit = server.unitAs<KelBow> (node);
    EXPECT_NE (unit->rng.state, rngBefore);
    EXPECT_EQ (unit->seed, 11u);
}

TEST_F (KelBowTest, ExtremeInputsNeverMakeANonFiniteSample)
{
    int32_t nodes[5];
    for (int k = 0; k < 5; ++k)
        nodes[k] = server.start ("KelBow", {220.0f, 0.12f, 0.5f, 0.5f, 0.5f, 1.0f}, k);
    for (const float v : {nan, inf, -inf, 1e30f, -1e30f, 0.0f, 1e-30f})
    {
        for (int k = 0; k < 5; ++k)
            server.set (nodes[k], k, v);
        for (const auto& channel : server.run (3, 5))
            ASSERT_TRUE (allFinite (channel)) << v;
    }
}
} // namespace
