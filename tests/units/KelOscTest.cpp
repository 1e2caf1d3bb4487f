// KelOsc in a booted server: its waveform, band limiting, sync and the reset rule.

#include "KelOsc.h"
#include "KelUnitTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using namespace kelunittest;

namespace kelOscTest
{
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

enum Input
{
    frequency,
    shape,
    width,
    sync
};

using KelOscTest = UnitServerTest;

TEST (KelOscWeights, MorphFromSineToPulse)
{
    struct Case
    {
        double shape;
        KelOscWeights weights;
    };
    const Case cases[] = {
        {-1.0, {1, 0, 0, 0}}, {std::nan (""), {1, 0, 0, 0}}, {0.0, {1, 0, 0, 0}}, {0.5, {0.5, 0.5, 0, 0}},
        {1.0, {0, 1, 0, 0}},  {1.25, {0, 0.75, 0.25, 0}},    {2.0, {0, 0, 1, 0}}, {2.5, {0, 0, 0.5, 0.5}},
        {3.0, {0, 0, 0, 1}},  {7.0, {0, 0, 0, 1}},
    };
    for (const auto& c : cases)
    {
        const auto w = KelOsc_weights (c.shape);
        EXPECT_EQ (w.sine, c.weights.sine) << c.shape;
        EXPECT_EQ (w.triangle, c.weights.triangle) << c.shape;
        EXPECT_EQ (w.saw, c.weights.saw) << c.shape;
        EXPECT_EQ (w.pulse, c.weights.pulse) << c.shape;
    }
}

TEST_F (KelOscTest, ConstructorWritesZeroAndSetsUpEveryReader)
{
    const int32_t node = server.start ("KelOsc", {1000.0f, 0.0f, 0.5f, 0.0f});
    server.run (2);
    server.set (node, frequency, 440.0f);
    server.set (node, width, 0.3f);
    server.run (1);

    auto* unit = server.unitAs<KelOsc> (node);
    const float* out = unit->mOutBuf[0];
    ASSERT_NE (out[0], 0.0f);
    const float second = out[1];
    ASSERT_NE (second, 0.0f);

    server.reconstruct (node);
    EXPECT_EQ (out[0], 0.0f);
    EXPECT_EQ (out[1], second); // only the first sample is written
    EXPECT_EQ (unit->sampleRate, sampleRate);
    EXPECT_EQ (unit->phase, 0.0);
    EXPECT_EQ (unit->pending, 0.0);
    EXPECT_EQ (unit->bank.output(), 0.0);
    EXPECT_EQ (unit->mCalcFunc, reinterpret_cast<UnitCalcFunc> (&KelOsc_next));
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_EQ (unit->params[k].index, k);
        EXPECT_TRUE (unit->params[k].isControl);
        EXPECT_EQ (unit->params[k].in, nullptr);
        EXPECT_EQ (unit->params[k].slope, 0.0f);
    }
    EXPECT_EQ (unit->params[frequency].value, 440.0f);
    EXPECT_EQ (unit->params[width].value, 0.3f);
}

TEST_F (KelOscTest, SineFollowsItsPhaseFromSampleZero)
{
    const double f = 441.0;
    server.start ("KelOsc", {(float) f, 0.0f, 0.5f, 0.0f});
    const auto out = server.run (20, 1)[0];
    EXPECT_EQ (out[0], 0.0f);
    for (size_t n = 0; n < out.size(); ++n)
        ASSERT_NEAR (out[n], std::sin (twoPi * (double) n * f / sampleRate), 2e-6) << n;
}

TEST_F (KelOscTest, SawtoothPlaysItsFundamental)
{
    server.start ("KelOsc", {440.0f, 2.0f, 0.5f, 0.0f});
    const auto out = server.run (750, 1)[0];
    EXPECT_NEAR (dominantFrequency (out, 400.0, 480.0, 0.1), 440.0, 0.15);
    EXPECT_TRUE (allFinite (out));
}

// Aliases of a 5 kHz sawtooth at 48 kHz fall on the multiples of 1 kHz that are not
// harmonics. Measured over one second: the band-limited sawtooth's aliases carry 67 dB less
// energy than its harmonics, the naive sawtooth's only 8 dB less, so KelOsc aliases about
// 59 dB (a factor of about 800,000 in energy) less than the naive sawtooth.
TEST_F (KelOscTest, FiveKilohertzSawtoothAliasesFarLessThanANaiveOne)
{
    const double f = 5000.0;
    server.start ("KelOsc", {(float) f, 2.0f, 0.5f, 0.0f});
    const auto band = server.run (1500, 1)[0];

    std::vector<float> naive (band.size());
    for (size_t n = 0; n < naive.size(); ++n)
    {
        const double p = (double) n * f / sampleRate + 0.5;
        naive[n] = (float) (2.0 * (p - std::floor (p)) - 1.0);
    }

    const double bandDb = aliasToHarmonicDb (band, 0.0, 48000, 48000);
    const double naiveDb = aliasToHarmonicDb (naive, 0.0, 48000, 48000);
    RecordProperty ("aliasDbBandLimited", std::to_string (bandDb));
    RecordProperty ("aliasDbNaive", std::to_string (naiveDb));
    EXPECT_LT (bandDb, -60.0);
    EXPECT_LT (bandDb, naiveDb - 50.0) << "band-limited " << bandDb << " dB, naive " << naiveDb << " dB";
}

// The oscillator at any shape, width and direction with optional hard sync, computed from
// the morph weights, the naive waveforms and their events as written out for KelOsc, to
// check the corner corrections for their values: a jump of the naive waveform goes to the
// step bank (its sign reversed when the phase runs backwards); a corner with slope change
// c per unit phase, weighted by its waveform's weight and passed t samples before an
// instant, adds c |inc| t^3 / 6 to that sample and c |inc| (1 - t)^3 / 6 to the next, in
// either direction; a sync reset adds the jump back to phase 0 to the bank and the bend
// (slope at 0 minus slope at the reset, times inc) as a corner.
struct MorphReference
{
    double w, inc, m;          // width, phase step, sync step (0: no sync)
    double weight[4];          // sine, triangle, sawtooth, pulse
    bool withCorners = true;
    double phase = 0.0, syncPhase = 0.0, pending = 0.0, corrCur = 0.0, corrNext = 0.0;
    KelAntiAliasBank bank;

    MorphReference (double shapeValue, double width, double hz, double syncHz) :
        w (width), inc (hz / sampleRate), m (syncHz / sampleRate)
    {
        const int whole = (int) shapeValue;
        for (auto& v : weight)
            v = 0.0;
        weight[whole] = 1.0 - (shapeValue - whole);
        if (whole < 3)
            weight[whole + 1] = shapeValue - whole;
        bank.init (sampleRate);
    }

    static double frac (double x) { return x - std::floor (x); }

    double value (double p) const
    {
        const double u = frac (p + 0.5 * w), v = frac (p + w - 0.5);
        const double wave[4] = {std::sin (twoPi * p), u < w ? 2.0 * u / w - 1.0 : 1.0 - 2.0 * (u - w) / (1.0 - w),
                                2.0 * frac (p + 0.5) - 1.0, v < w ? 2.0 * (1.0 - w) : -2.0 * w};
        double sum = 0.0;
        for (int k = 0; k < 4; ++k)
            if (weight[k] != 0.0)
                sum += weight[k] * wave[k];
        return sum;
    }
    double slope (double p) const
    {
        const double u = frac (p + 0.5 * w);
        return weight[0] * twoPi * std::cos (twoPi * p) + weight[1] * (u < w ? 2.0 / w : -2.0 / (1.0 - w)) +
               weight[2] * 2.0;
    }
    void corner (double s, double t)
    {
        if (!withCorners)
            return;
        corrCur += s * t * t * t / 6.0;
        corrNext += s * (1.0 - t) * (1.0 - t) * (1.0 - t) / 6.0;
    }
    // The events crossed moving from p0 by `advance` (either sign), t0 samples before now.
    void events (double p0, double advance, double t0)
    {
        if (advance == 0.0)
            return;
        const double bend = (2.0 / w + 2.0 / (1.0 - w)) * weight[1];
        const double at[4] = {frac (1.0 - 0.5 * w), 0.5 * w, 0.5, frac (0.5 - w)};
        const double step[4] = {0.0, 0.0, -2.0 * (weight[2] + weight[3]), 2.0 * weight[3]};
        const double change[4] = {bend, -bend, 0.0, 0.0};
        const double end = p0 + advance;
        for (int e = 0; e < 4; ++e)
            for (const double a : advance > 0.0 ? std::vector<double>{at[e], at[e] + 1.0}
                                                : std::vector<double>{at[e] - 1.0, at[e]})
            {
                const bool crossed = advance > 0.0 ? (p0 < a && a <= end) : (end < a && a <= p0);
                if (!crossed)
                    continue;
                const double t = std::clamp (std::abs (end - a) / std::abs (inc) + t0, 0.0, 1.0);
                if (step[e] != 0.0)
                    bank.addStep (advance > 0.0 ? step[e] : -step[e], t);
                if (change[e] != 0.0)
                    corner (change[e] * std::abs (inc), t);
            }
    }
    double next()
    {
        bank.advance();
        corrCur = corrNext = 0.0;
        syncPhase += m;
        if (m > 0.0 && syncPhase >= 1.0)
        {
            syncPhase -= 1.0;
            const double tAfter = std::clamp (syncPhase / m, 0.0, 1.0);
            events (phase, (1.0 - tAfter) * inc, tAfter);
            const double reached = frac (phase + (1.0 - tAfter) * inc);
            if (value (0.0) - value (reached) != 0.0)
                bank.addStep (value (0.0) - value (reached), tAfter);
            corner ((slope (0.0) - slope (reached)) * inc, tAfter);
            events (0.0, tAfter * inc, 0.0);
            phase = frac (tAfter * inc);
        }
        else
        {
            events (phase, inc, 0.0);
            phase = frac (phase + inc);
        }
        const double out = pending + corrCur;
        pending = bank.output() + value (phase) + corrNext;
        return out;
    }
};

// Triangles of several widths, the triangle's corners at intermediate shapes (beside a
// sine at 0.5, beside a sawtooth at 1.5) and every one of them running backwards, with
// and without sync.
TEST_F (KelOscTest, CornerCorrectionsHaveTheirValues)
{
    struct Case
    {
        const char* what;
        double shape, width, hz, syncHz;
    };
    const Case cases[] = {
        {"triangle corners", 1.0, 0.3, 1234.5, 0.0},
        {"narrow triangle corners", 1.0, 0.05, 3100.0, 0.0},
        {"sync resets at every phase", 1.0, 0.5, 1000.0, 1530.0},
        {"sync resets on the falling slope", 1.0, 0.3, 1000.0, 1400.0},
        {"triangle corners backwards", 1.0, 0.3, -1234.5, 0.0},
        {"narrow triangle backwards with sync", 1.0, 0.1, -1000.0, 1400.0},
        {"half sine, half triangle", 0.5, 0.3, 1234.5, 0.0},
        {"half sine, half triangle backwards", 0.5, 0.3, -1234.5, 0.0},
        {"half triangle, half sawtooth", 1.5, 0.2, 2345.6, 0.0},
        {"half triangle, half sawtooth backwards", 1.5, 0.2, -2345.6, 0.0},
        {"half triangle, half sawtooth backwards with sync", 1.5, 0.4, -700.0, 1530.0},
        {"triangle and sawtooth at a quarter with sync", 1.25, 0.6, 900.0, 2222.0},
    };
    for (const auto& c : cases)
    {
        const int32_t node =
            server.start ("KelOsc", {(float) c.hz, (float) c.shape, (float) c.width, (float) c.syncHz});
        const auto out = server.run (40, 1)[0];
        MorphReference ref ((float) c.shape, (float) c.width, (float) c.hz, (float) c.syncHz);
        MorphReference withoutCorners = ref;
        withoutCorners.withCorners = false;
        double worst = 0.0, cornersAdd = 0.0;
        for (const float v : out)
        {
            const double expected = ref.next();
            worst = std::max (worst, std::abs (v - expected));
            cornersAdd = std::max (cornersAdd, std::abs (expected - withoutCorners.next()));
        }
        EXPECT_LT (worst, 1e-6) << c.what;
        EXPECT_GT (cornersAdd, 1e-3) << c.what;
        server.free (node);
    }
}

TEST_F (KelOscTest, HardSyncMakesTheMasterFrequencyTheFundamental)
{
    const int32_t synced = server.start ("KelOsc", {500.0f, 2.0f, 0.5f, 220.0f}, 0);
    server.start ("KelOsc", {500.0f, 2.0f, 0.5f, 0.0f}, 1);
    const auto out = server.run (750);

    // Synced: harmonics of 220 Hz only; free: 500 Hz and its harmonics.
    EXPECT_GT (magnitudeAt (out[0], 220.0), 0.1);
    EXPECT_LT (magnitudeAt (out[0], 500.0), 0.01);
    EXPECT_GT (magnitudeAt (out[1], 500.0), 0.5);
    EXPECT_LT (magnitudeAt (out[1], 220.0), 0.01);
    EXPECT_TRUE (allFinite (out[0]));

    // Switching sync off freezes the master's phase.
    server.set (synced, sync, 0.0f);
    server.run (2, 1);
    const double frozen = server.unitAs<KelOsc> (synced)->syncPhase;
    server.run (10, 1);
    EXPECT_EQ (server.unitAs<KelOsc> (synced)->syncPhase, frozen);
}

TEST_F (KelOscTest, SyncWithAStandingOscillatorHoldsTheWaveformAtPhaseZero)
{
    // Sawtooth and pulse at frequency 0: every reset returns to phase 0, where nothing jumps.
    server.start ("KelOsc", {0.0f, 2.5f, 0.5f, 300.0f});
    const auto out = server.run (20, 1)[0];
    for (size_t n = 1; n < out.size(); ++n)
        ASSERT_NEAR (out[n], 0.5, 1e-6) << n; // half the pulse's high level 2 (1 - w)
}

// Inputs whose effect is fixed: pairs that must give the same samples.
TEST_F (KelOscTest, EquivalentInputsGiveIdenticalSamples)
{
    struct Case
    {
        const char* what;
        std::vector<float> a, b;
        bool negate;
    };
    const Case cases[] = {
        {"width 0 clamps to 0.005", {300.0f, 1.0f, 0.0f, 0.0f}, {300.0f, 1.0f, 0.005f, 0.0f}, false},
        {"width 1 clamps to 0.995", {300.0f, 3.0f, 1.0f, 0.0f}, {300.0f, 3.0f, 0.995f, 0.0f}, false},
        {"width leaves the sawtooth alone", {300.0f, 2.0f, 0.1f, 0.0f}, {300.0f, 2.0f, 0.9f, 0.0f}, false},
        {"width leaves the sine alone", {300.0f, 0.0f, 0.1f, 0.0f}, {300.0f, 0.0f, 0.9f, 0.0f}, false},
        {"a NaN width leaves the sine alone", {300.0f, 0.0f, nan, 0.0f}, {300.0f, 0.0f, 0.5f, 0.0f}, false},
        {"0.6 SR runs at 0.49 SR", {28800.0f, 0.0f, 0.5f, 0.0f}, {23520.0f, 0.0f, 0.5f, 0.0f}, false},
        {"a NaN sync is off", {300.0f, 2.0f, 0.5f, nan}, {300.0f, 2.0f, 0.5f, 0.0f}, false},
        {"a negative sync is off", {300.0f, 2.0f, 0.5f, -100.0f}, {300.0f, 2.0f, 0.5f, 0.0f}, false},
        {"a negative frequency runs the sine backwards", {-300.0f, 0.0f, 0.5f, 0.0f}, {300.0f, 0.0f, 0.5f, 0.0f}, true},
        {"shape below 0 is a sine", {300.0f, -2.0f, 0.5f, 0.0f}, {300.0f, 0.0f, 0.5f, 0.0f}, false},
        {"shape above 3 is the pulse", {300.0f, 9.0f, 0.3f, 0.0f}, {300.0f, 3.0f, 0.3f, 0.0f}, false},
    };
    for (const auto& c : cases)
    {
        UnitServer s;
        s.start ("KelOsc", c.a, 0);
        s.start ("KelOsc", c.b, 1);
        const auto out = s.run (30);
        for (size_t n = 0; n < out[0].size(); ++n)
        {
            // Backwards, the phase is 1 - p up to rounding, so only the forward pairs are exact.
            if (c.negate)
                ASSERT_NEAR (out[0][n], -out[1][n], 1e-6) << c.what << ", sample " << n;
            else
                ASSERT_EQ (out[0][n], out[1][n]) << c.what << ", sample " << n;
        }
    }
}

TEST_F (KelOscTest, SawtoothBackwardsSoundsAtTheSameFrequency)
{
    server.start ("KelOsc", {-440.0f, 2.0f, 0.5f, 0.0f});
    const auto out = server.run (750, 1)[0];
    EXPECT_NEAR (dominantFrequency (out, 400.0, 480.0, 0.1), 440.0, 0.15);
}

TEST_F (KelOscTest, NonFiniteFrequencyOutputsZeroAndRestartsFromPhaseZero)
{
    const double f = 500.0;
    const int32_t node = server.start ("KelOsc", {(float) f, 0.0f, 0.5f, 0.0f});
    server.run (3, 1);

    // Block 0: NaN reaches the phase; block 1 ramps from NaN and is still NaN.
    server.set (node, frequency, nan);
    const auto during = server.run (1, 1)[0];
    server.set (node, frequency, (float) f);
    const auto after = server.run (10, 1)[0];

    for (const float v : during)
        EXPECT_EQ (v, 0.0f);
    for (size_t n = 0; n < (size_t) blockSize; ++n)
        EXPECT_EQ (after[n], 0.0f) << n;

    // From the next block on, the oscillator runs as if just constructed.
    auto* unit = server.unitAs<KelOsc> (node);
    EXPECT_TRUE (std::isfinite (unit->pending));
    for (size_t n = blockSize; n < after.size(); ++n)
        ASSERT_NEAR (after[n], std::sin (twoPi * (double) (n - blockSize) * f / sampleRate), 2e-6) << n;
}

TEST_F (KelOscTest, NoInputEverMakesANonFiniteSample)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float values[] = {nan, inf, -inf, 0.0f, -1.0f, 1e30f, 3.0f};
    int32_t nodes[4];
    for (int k = 0; k < 4; ++k)
        nodes[k] = server.start ("KelOsc", {440.0f, 1.5f, 0.5f, 100.0f}, k);
    for (const float v : values)
    {
        for (int k = 0; k < 4; ++k)
            server.set (nodes[k], k, v);
        for (const auto& channel : server.run (4, 4))
            ASSERT_TRUE (allFinite (channel)) << v;
    }
}

TEST_F (KelOscTest, BlockOfLengthZeroUpdatesTheReadersAndWritesNothing)
{
    const int32_t node = server.start ("KelOsc", {440.0f, 2.0f, 0.5f, 0.0f});
    server.run (2, 1);
    server.set (node, frequency, 880.0f);

    const juce::ScopedLock lock (server.processor.getServerLock());
    auto* unit = server.unitAs<KelOsc> (node);
    // Refresh the control unit so its output carries the new value, then run ours empty.
    Graph* graph = unit->mParent;
    graph->mUnits[0]->mCalcFunc (graph->mUnits[0], 1);
    float* out = unit->mOutBuf[0];
    std::vector<float> before (out, out + blockSize);
    const double phase = unit->phase;
    unit->mCalcFunc (unit, 0);
    EXPECT_EQ (std::vector<float> (out, out + blockSize), before);
    EXPECT_EQ (unit->phase, phase);
    EXPECT_EQ (unit->params[frequency].value, 880.0f);
    EXPECT_EQ (unit->params[frequency].slope, 0.0f);
}
} // namespace kelOscTest
