// KelBow: seeding, its level normaliser, determinism, the sanitised inputs and the reset.

#include "KelBow.h"
#include "KelUnitTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kelunittest;

namespace kelBowTest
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

// Aliases of a 5 kHz bow at 48 kHz (no jitter, no noise) fall on the multiples of 1 kHz
// that are not harmonics. Against its naive waveform through the same brightness and DC
// filters, the band limiting of its two jumps takes the aliases far down: measured over
// one second, 69 dB below the harmonics against the naive waveform's 8 dB.
TEST_F (KelBowTest, FiveKilohertzAliasesFarLessThanItsNaiveWaveform)
{
    const double f = 5000.0, g = (float) 0.12;
    server.start ("KelBow", {(float) f, (float) g, 1.0f, 0.0f, 0.0f, 1.0f});
    const auto band = server.run (1500, 1)[0];

    // saw(p) - 0.75 saw(p - g), levelled, through two one-poles at min(32 f, 0.45 SR) and
    // the 5 Hz DC blocker.
    const auto saw = [] (double x) { return 2.0 * (x + 0.5 - std::floor (x + 0.5)) - 1.0; };
    const double a = KelBow_normaliser (g);
    const double k = std::tan (pi * std::min (32.0 * f, 0.45 * sampleRate) / sampleRate), G = k / (1.0 + k);
    const double dcCoef = 1.0 - 10.0 * pi / sampleRate;
    double lp1 = 0.0, lp2 = 0.0, dcIn = 0.0, dcOut = 0.0;
    std::vector<float> naive (band.size());
    for (size_t n = 0; n < naive.size(); ++n)
    {
        const double p = (double) (n + 1) * f / sampleRate;
        const double x = (saw (p) - 0.75 * saw (p - g)) * a;
        double e = (x - lp1) * G;
        const double y1 = lp1 + e;
        lp1 = y1 + e;
        e = (y1 - lp2) * G;
        const double y = lp2 + e;
        lp2 = y + e;
        dcOut = dcCoef * dcOut + (y - dcIn);
        dcIn = y;
        naive[n] = (float) dcOut;
    }

    const double bandDb = aliasToHarmonicDb (band, 0.0, 48000, 48000);
    const double naiveDb = aliasToHarmonicDb (naive, 0.0, 48000, 48000);
    RecordProperty ("aliasDbBandLimited", std::to_string (bandDb));
    RecordProperty ("aliasDbNaive", std::to_string (naiveDb));
    EXPECT_LT (bandDb, naiveDb - 50.0) << "band-limited " << bandDb << " dB, naive " << naiveDb << " dB";
}

TEST_F (KelBowTest, WidthOneHalfPutsTheSecondJumpOnTheWrap)
{
    server.start ("KelBow", {440.0f, 0.5f, 0.5f, 0.0f, 0.0f, 3.0f});
    const auto out = server.run (200, 1)[0];
    EXPECT_TRUE (allFinite (out));
    EXPECT_NEAR (dominantFrequency (out, 400.0, 480.0, 0.1, 4800), 440.0, 0.3);
}

// A state that becomes non-finite gives 0 for that sample and the construction state for
// the next: without jitter and noise the unit then plays, one sample late, exactly what a
// unit constructed at that moment plays. The generator is not rewound: with jitter and
// noise the continuation differs from a fresh unit's.
TEST_F (KelBowTest, NonFiniteStateOutputsZeroAndRestartsFromTheSeedsPhase)
{
    for (const bool jitter : {false, true})
    {
        const float amount = jitter ? 0.5f : 0.0f;
        const std::vector<float> inputs{220.0f, 0.12f, 0.5f, amount, amount, 11.0f};
        const int32_t node = server.start ("KelBow", inputs, 0);
        server.run (10, 1);
        {
            const juce::ScopedLock lock (server.processor.getServerLock());
            server.unitAs<KelBow> (node)->lp1 = std::nan ("");
        }
        const int32_t fresh = server.start ("KelBow", inputs, 1);
        const auto out = server.run (20, 2);
        ASSERT_TRUE (allFinite (out[0]));
        EXPECT_EQ (out[0][0], 0.0f);
        ASSERT_GT (peakOf (out[1]), 0.1);
        const std::vector<float> restarted (out[0].begin() + 1, out[0].end());
        const std::vector<float> constructed (out[1].begin(), out[1].end() - 1);
        if (jitter)
            EXPECT_NE (restarted, constructed);
        else
            EXPECT_EQ (restarted, constructed);
        EXPECT_EQ (server.unitAs<KelBow> (node)->seed, 11u);
        server.free (node);
        server.free (fresh);
    }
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
} // namespace kelBowTest
