// KelSuperSaw: its detune curve, mix and spread, and what its two outputs sound like.

#include "KelSuperSaw.h"
#include "KelUnitTestSupport.h"

#include <SC_RGen.h>
#include <SC_World.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace kelunittest;

namespace kelSuperSawTest
{
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

enum Input
{
    frequency,
    detune,
    mix,
    spread
};

constexpr int centre = 3;

using KelSuperSawTest = UnitServerTest;

// The polynomial is not quite monotonic: between detune 0.031 and 0.046 it falls from
// 0.009914 to 0.009791 before rising again. The coefficients are kept as given.
TEST (KelSuperSawCurves, DetuneCurveRisesFromItsFloorToAlmostOne)
{
    EXPECT_DOUBLE_EQ (KelSuperSaw_detuneAmount (0.0), 0.0030115596);
    EXPECT_NEAR (KelSuperSaw_detuneAmount (1.0), 0.9999536935990276, 1e-12);
    EXPECT_EQ (KelSuperSaw_detuneAmount (-0.5), KelSuperSaw_detuneAmount (0.0));
    EXPECT_EQ (KelSuperSaw_detuneAmount (7.0), KelSuperSaw_detuneAmount (1.0));
    double previous = KelSuperSaw_detuneAmount (0.0);
    for (int i = 1; i <= 10000; ++i)
    {
        const double x = i / 10000.0;
        const double n = KelSuperSaw_detuneAmount (x);
        if (x < 0.031 || x > 0.0456)
            ASSERT_GT (n, previous) << x;
        else
            ASSERT_GT (n, 0.00979) << x;
        previous = n;
    }
}

TEST (KelSuperSawCurves, MixBalancesTheCentreAgainstTheSideVoices)
{
    struct Case
    {
        double mix, centre, side;
    };
    const Case cases[] = {{0.0, 0.898065, 0.0399348},
                          {1.0, 0.399771, 0.5317488},
                          {-3.0, 0.898065, 0.0399348},
                          {4.0, 0.399771, 0.5317488}};
    for (const auto& c : cases)
    {
        const auto a = KelSuperSaw_mixAmplitudes (c.mix);
        EXPECT_NEAR (a.centre, c.centre, 1e-12) << c.mix;
        EXPECT_NEAR (a.side, c.side, 1e-12) << c.mix;
    }
}

TEST_F (KelSuperSawTest, ConstructorDrawsStartPhasesAndWritesZero)
{
    const int32_t node = server.start ("KelSuperSaw", {300.0f, 0.5f, 0.5f, 0.5f});
    server.run (2);
    auto* unit = server.unitAs<KelSuperSaw> (node);
    ASSERT_NE (unit->mOutBuf[0][0], 0.0f);

    server.reconstruct (node);
    EXPECT_EQ (unit->mOutBuf[0][0], 0.0f);
    EXPECT_EQ (unit->mOutBuf[1][0], 0.0f);
    EXPECT_FALSE (unit->cacheValid);
    EXPECT_EQ (unit->sampleRate, sampleRate);
    for (int j = 0; j < KelSuperSaw::kVoices; ++j)
    {
        EXPECT_GE (unit->initPhase[j], 0.0);
        EXPECT_LT (unit->initPhase[j], 1.0);
        EXPECT_EQ (unit->phase[j], unit->initPhase[j]);
    }
    EXPECT_NE (unit->initPhase[0], unit->initPhase[1]);
}

TEST_F (KelSuperSawTest, DetuneZeroStillDetunesSlightly)
{
    const int32_t node = server.start ("KelSuperSaw", {220.0f, 0.0f, 0.5f, 0.5f});
    server.run (1);
    const auto* unit = server.unitAs<KelSuperSaw> (node);
    EXPECT_DOUBLE_EQ (unit->ratio[0], 1.0 - 0.11002313 * 0.0030115596);
    EXPECT_EQ (unit->ratio[centre], 1.0);
    EXPECT_DOUBLE_EQ (unit->ratio[6], 1.0 + 0.10745242 * 0.0030115596);
}

TEST_F (KelSuperSawTest, SpreadZeroCentresEveryVoiceAndSpreadOneSplitsTheOuterVoices)
{
    // The start phases are drawn from the world's generator, seeded from the clock at boot;
    // with some draws the outer voices beat against each other for most of the second
    // measured, so the balance of the two sides is measured from one fixed draw.
    {
        const juce::ScopedLock lock (server.processor.getServerLock());
        server.processor.getWorld()->mRGen[0].init (12345);
    }

    const int32_t centred = server.start ("KelSuperSaw", {220.0f, 0.5f, 0.5f, 0.0f}, 0);
    const int32_t wide = server.start ("KelSuperSaw", {220.0f, 0.5f, 0.5f, 1.0f}, 2);
    const auto out = server.run (750, 4);

    const auto amplitudes = KelSuperSaw_mixAmplitudes (0.5);
    const auto* c = server.unitAs<KelSuperSaw> (centred);
    for (int j = 0; j < KelSuperSaw::kVoices; ++j)
    {
        const double amplitude = j == centre ? amplitudes.centre : amplitudes.side;
        EXPECT_DOUBLE_EQ (c->gainL[j], amplitude * std::cos (pi / 4)) << j;
        EXPECT_DOUBLE_EQ (c->gainR[j], amplitude * std::sin (pi / 4)) << j;
    }
    const auto* w = server.unitAs<KelSuperSaw> (wide);
    EXPECT_EQ (w->gainR[0], 0.0); // voice 0 feeds only the left output
    EXPECT_DOUBLE_EQ (w->gainL[0], amplitudes.side);
    EXPECT_DOUBLE_EQ (w->gainR[6], amplitudes.side); // voice 6 only the right
    EXPECT_LT (std::abs (w->gainL[6]), 1e-16);

    // Heard: centred, both outputs are nearly the same signal; spread, they differ.
    const auto difference = [] (const std::vector<float>& a, const std::vector<float>& b)
    {
        double sum = 0.0;
        for (size_t n = 0; n < a.size(); ++n)
            sum += (a[n] - b[n]) * (a[n] - b[n]);
        return sum;
    };
    EXPECT_LT (difference (out[0], out[1]), 1e-6 * energyOf (out[0]));
    EXPECT_GT (difference (out[2], out[3]), 0.2 * energyOf (out[2]));
    EXPECT_NEAR (energyOf (out[2]) / energyOf (out[3]), 1.0, 0.25);
}

// Even at detune 0 the side voices stay a few hundredths of a hertz apart, and with the
// start phases drawn at random they can cancel the fundamental for most of a second, which
// moves the measured peak by up to a hertz. At mix 0 the centre voice, exactly on pitch,
// carries the fundamental whatever the phases are.
TEST_F (KelSuperSawTest, PlaysItsFundamentalOnBothOutputs)
{
    server.start ("KelSuperSaw", {220.0f, 0.0f, 0.0f, 0.5f});
    const auto out = server.run (750);
    for (const auto& channel : out)
    {
        EXPECT_NEAR (dominantFrequency (channel, 180.0, 260.0, 0.1), 220.0, 0.2);
        EXPECT_TRUE (allFinite (channel));
        EXPECT_LT (peakOf (channel), 2.0);
    }
}

// Aliases of a 5 kHz supersaw at 48 kHz fall near the multiples of 1 kHz that are not
// harmonics (the voices' detune spreads each partial over a few hertz, gathered within
// 150 Hz). Against the naive sums of the same seven sawtooths (the unit's own start
// phases, ratios and each channel's gains) its wraps' band limiting takes the aliases far
// down on both outputs: measured over one second, 66 dB below the harmonics against the
// naive voices' 6 dB. The spreads pan the voices apart, so each channel's bank must carry
// its own channel's heights.
TEST_F (KelSuperSawTest, FiveKilohertzAliasesFarLessThanTheNaiveVoicesOnBothOutputs)
{
    const double f = 5000.0;
    for (const float spread : {0.5f, 1.0f})
    {
        const int32_t node = server.start ("KelSuperSaw", {(float) f, 0.0f, 0.5f, spread});
        const auto band = server.run (1500, 2);
        const auto* unit = server.unitAs<KelSuperSaw> (node);

        Channels naive (2, std::vector<float> (band[0].size()));
        double phase[KelSuperSaw::kVoices];
        for (int j = 0; j < KelSuperSaw::kVoices; ++j)
            phase[j] = unit->initPhase[j];
        for (size_t n = 0; n < naive[0].size(); ++n)
        {
            double left = 0.0, right = 0.0;
            for (int j = 0; j < KelSuperSaw::kVoices; ++j)
            {
                phase[j] += f * unit->ratio[j] / sampleRate;
                phase[j] -= std::floor (phase[j]);
                left += unit->gainL[j] * (2.0 * phase[j] - 1.0);
                right += unit->gainR[j] * (2.0 * phase[j] - 1.0);
            }
            naive[0][n] = (float) left;
            naive[1][n] = (float) right;
        }

        for (int ch = 0; ch < 2; ++ch)
        {
            const double bandDb = aliasToHarmonicDb (band[(size_t) ch], 150.0, 48000, 48000);
            const double naiveDb = aliasToHarmonicDb (naive[(size_t) ch], 150.0, 48000, 48000);
            const std::string which = ch == 0 ? "left" : "right";
            RecordProperty ("aliasDbBandLimited_" + which, std::to_string (bandDb));
            RecordProperty ("aliasDbNaive_" + which, std::to_string (naiveDb));
            EXPECT_LT (bandDb, naiveDb - 50.0)
                << which << ", spread " << spread << ": band-limited " << bandDb << " dB, naive " << naiveDb << " dB";
        }
        server.free (node);
    }
}

TEST_F (KelSuperSawTest, NegativeFrequencyRunsTheVoicesBackwards)
{
    server.start ("KelSuperSaw", {-220.0f, 0.0f, 0.0f, 0.5f});
    const auto out = server.run (750, 1);
    EXPECT_NEAR (dominantFrequency (out[0], 180.0, 260.0, 0.1), 220.0, 0.2);
}

TEST_F (KelSuperSawTest, FrequencyZeroHoldsTheStartPhases)
{
    const int32_t node = server.start ("KelSuperSaw", {0.0f, 0.3f, 0.6f, 0.7f});
    const auto out = server.run (4);
    const auto* unit = server.unitAs<KelSuperSaw> (node);
    double left = 0.0, right = 0.0;
    for (int j = 0; j < KelSuperSaw::kVoices; ++j)
    {
        EXPECT_EQ (unit->phase[j], unit->initPhase[j]);
        left += unit->gainL[j] * (2.0 * unit->initPhase[j] - 1.0);
        right += unit->gainR[j] * (2.0 * unit->initPhase[j] - 1.0);
    }
    for (size_t n = 0; n < out[0].size(); ++n)
    {
        ASSERT_EQ (out[0][n], (float) left) << n;
        ASSERT_EQ (out[1][n], (float) right) << n;
    }
}

TEST_F (KelSuperSawTest, ControlsOutsideTheirRangeActAsTheNearestEnd)
{
    struct Case
    {
        const char* what;
        std::vector<float> a, b;
    };
    const Case cases[] = {
        {"detune below 0", {300.0f, -1.0f, 0.5f, 0.5f}, {300.0f, 0.0f, 0.5f, 0.5f}},
        {"detune above 1", {300.0f, 2.0f, 0.5f, 0.5f}, {300.0f, 1.0f, 0.5f, 0.5f}},
        {"mix below 0", {300.0f, 0.5f, -1.0f, 0.5f}, {300.0f, 0.5f, 0.0f, 0.5f}},
        {"mix above 1", {300.0f, 0.5f, 3.0f, 0.5f}, {300.0f, 0.5f, 1.0f, 0.5f}},
        {"spread above 1", {300.0f, 0.5f, 0.5f, 5.0f}, {300.0f, 0.5f, 0.5f, 1.0f}},
    };
    for (const auto& c : cases)
    {
        UnitServer s;
        const int32_t a = s.start ("KelSuperSaw", c.a, 0);
        const int32_t b = s.start ("KelSuperSaw", c.b, 2);
        // The two synths drew different start phases; give the second the first's.
        s.run (1);
        {
            const juce::ScopedLock lock (s.processor.getServerLock());
            auto* ua = s.unitAs<KelSuperSaw> (a);
            auto* ub = s.unitAs<KelSuperSaw> (b);
            for (int j = 0; j < KelSuperSaw::kVoices; ++j)
                ub->initPhase[j] = ua->initPhase[j];
        }
        // Reset both through a NaN frequency, so they continue from the same phases.
        s.set (a, frequency, nan);
        s.set (b, frequency, nan);
        s.run (2, 4);
        s.set (a, frequency, 300.0f);
        s.set (b, frequency, 300.0f);
        const auto out = s.run (20, 4);
        for (size_t n = 0; n < out[0].size(); ++n)
        {
            ASSERT_EQ (out[0][n], out[2][n]) << c.what << ", sample " << n;
            ASSERT_EQ (out[1][n], out[3][n]) << c.what << ", sample " << n;
        }
    }
}

TEST_F (KelSuperSawTest, ResetReturnsToTheConstructionPhasesWheneverItHappens)
{
    const int32_t node = server.start ("KelSuperSaw", {330.0f, 0.4f, 0.5f, 0.6f});
    const auto fresh = server.run (6);

    // Two resets at different times continue exactly like the fresh unit.
    for (const int wait : {3, 11})
    {
        server.run (wait);
        server.set (node, frequency, nan);
        const auto during = server.run (1);
        for (const auto& channel : during)
            for (const float v : channel)
                ASSERT_EQ (v, 0.0f);
        server.set (node, frequency, 330.0f);
        server.run (1); // ramps from NaN, still resetting
        const auto again = server.run (5);
        for (int c = 0; c < 2; ++c)
            for (size_t n = 0; n < again[(size_t) c].size(); ++n)
                ASSERT_EQ (again[(size_t) c][n], fresh[(size_t) c][n]) << "wait " << wait << ", sample " << n;
    }
}

TEST_F (KelSuperSawTest, NoInputEverMakesANonFiniteSample)
{
    const float inf = std::numeric_limits<float>::infinity();
    int32_t nodes[4];
    for (int k = 0; k < 4; ++k)
        nodes[k] = server.start ("KelSuperSaw", {440.0f, 0.5f, 0.5f, 0.5f}, 2 * k);
    for (const float v : {nan, inf, -inf, 1e30f, -5.0f, 0.0f})
    {
        for (int k = 0; k < 4; ++k)
            server.set (nodes[k], k, v);
        for (const auto& channel : server.run (3, 8))
            ASSERT_TRUE (allFinite (channel)) << v;
    }
}
} // namespace kelSuperSawTest
