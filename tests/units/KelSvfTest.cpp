// KelSvf in a booted server: clamps of its inputs, the linear filter at drive 0, mode
// groups and their states, stability at full resonance and with drive, and the reset rule.

#include "KelSvf.h"
#include "KelEffectTestSupport.h"
#include "KelUnitTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

using namespace kelunittest;

namespace
{
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

enum Input
{
    signal,
    cutoff,
    resonance,
    mode,
    drive
};

using KelSvfTest = UnitServerTest;

TEST_F (KelSvfTest, ConstructorStartsSilentWithNoCachedCutoff)
{
    const int32_t node = server.start ("KelSvf", {1.0f, 800.0f, 0.5f, 5.0f, 2.0f});
    server.run (3);
    auto* unit = server.unitAs<KelSvf> (node);
    EXPECT_TRUE (unit->nonlinearMode);
    EXPECT_EQ (unit->cachedCutoff, 800.0);
    EXPECT_DOUBLE_EQ (unit->g, std::tan (pi * 800.0 / sampleRate));
    server.reconstruct (node);
    EXPECT_EQ (unit->mOutBuf[0][0], 0.0f);
    EXPECT_EQ (unit->sampleRate, sampleRate);
    EXPECT_EQ (unit->cachedCutoff, -1.0);
    EXPECT_FALSE (unit->nonlinearMode);
    EXPECT_DOUBLE_EQ (unit->dcCoef, 1.0 - 16.0 * pi / sampleRate);
    for (const double state : {unit->ic1, unit->ic2, unit->lastHigh, unit->lastBand, unit->s1, unit->s2, unit->feedback,
                               unit->dcIn, unit->dcOut})
        EXPECT_EQ (state, 0.0);
}

// Inputs whose effect is fixed: pairs that must give the same samples. The signal steps
// from 0 to 1 at construction and back to 0 after two blocks, so every mode rings.
TEST_F (KelSvfTest, EquivalentInputsGiveIdenticalSamples)
{
    struct Case
    {
        const char* what;
        std::vector<float> a, b;
    };
    const auto in = [] (float c, float r, float m, float d) { return std::vector<float>{1.0f, c, r, m, d}; };
    const float top = (float) (0.49 * sampleRate);
    const Case cases[] = {
        {"cutoff below 5 Hz runs at 5 Hz", in (1.0f, 0.5f, 0.0f, 0.0f), in (5.0f, 0.5f, 0.0f, 0.0f)},
        {"cutoff 0 runs at 5 Hz", in (0.0f, 0.5f, 2.0f, 0.0f), in (5.0f, 0.5f, 2.0f, 0.0f)},
        {"negative cutoff runs at 5 Hz", in (-300.0f, 0.5f, 5.0f, 0.0f), in (5.0f, 0.5f, 5.0f, 0.0f)},
        {"minus infinite cutoff runs at 5 Hz", in (-inf, 0.5f, 1.0f, 0.0f), in (5.0f, 0.5f, 1.0f, 0.0f)},
        {"NaN cutoff runs at 1000 Hz", in (nan, 0.5f, 0.0f, 0.0f), in (1000.0f, 0.5f, 0.0f, 0.0f)},
        {"NaN cutoff in mode 6 too", in (nan, 0.5f, 6.0f, 0.0f), in (1000.0f, 0.5f, 6.0f, 0.0f)},
        {"cutoff past Nyquist clamps to 0.49 SR", in (30000.0f, 0.5f, 2.0f, 0.0f), in (top, 0.5f, 2.0f, 0.0f)},
        {"infinite cutoff clamps to 0.49 SR", in (inf, 0.5f, 6.0f, 0.0f), in (top, 0.5f, 6.0f, 0.0f)},
        {"resonance above 1 is 1", in (800.0f, 3.0f, 0.0f, 0.0f), in (800.0f, 1.0f, 0.0f, 0.0f)},
        {"infinite resonance is 1", in (800.0f, inf, 5.0f, 0.0f), in (800.0f, 1.0f, 5.0f, 0.0f)},
        {"negative resonance is 0", in (800.0f, -2.0f, 4.0f, 0.0f), in (800.0f, 0.0f, 4.0f, 0.0f)},
        {"mode 2.4 plays mode 2", in (800.0f, 0.5f, 2.4f, 0.0f), in (800.0f, 0.5f, 2.0f, 0.0f)},
        {"mode 2.5 plays mode 3", in (800.0f, 0.5f, 2.5f, 0.0f), in (800.0f, 0.5f, 3.0f, 0.0f)},
        {"mode -3 plays mode 0", in (800.0f, 0.5f, -3.0f, 0.0f), in (800.0f, 0.5f, 0.0f, 0.0f)},
        {"mode 9 plays mode 6", in (800.0f, 0.5f, 9.0f, 0.0f), in (800.0f, 0.5f, 6.0f, 0.0f)},
        {"NaN mode plays mode 0", in (800.0f, 0.5f, nan, 0.0f), in (800.0f, 0.5f, 0.0f, 0.0f)},
        {"infinite mode plays mode 6", in (800.0f, 0.5f, inf, 0.0f), in (800.0f, 0.5f, 6.0f, 0.0f)},
        {"NaN drive in mode 0 is drive 0", in (800.0f, 0.9f, 0.0f, nan), in (800.0f, 0.9f, 0.0f, 0.0f)},
        {"negative drive in mode 4 is drive 0", in (800.0f, 0.9f, 4.0f, -5.0f), in (800.0f, 0.9f, 4.0f, 0.0f)},
        {"drive above 16 is 16", in (800.0f, 0.9f, 2.0f, 100.0f), in (800.0f, 0.9f, 2.0f, 16.0f)},
        {"infinite drive is 16", in (800.0f, 0.9f, 1.0f, inf), in (800.0f, 0.9f, 1.0f, 16.0f)},
        {"negative drive in mode 5 is drive 0", in (800.0f, 0.9f, 5.0f, -5.0f), in (800.0f, 0.9f, 5.0f, 0.0f)},
        {"drive above 16 in mode 6 is 16", in (800.0f, 0.9f, 6.0f, 1e9f), in (800.0f, 0.9f, 6.0f, 16.0f)},
    };
    for (const auto& c : cases)
    {
        const int32_t a = server.start ("KelSvf", c.a, 0);
        const int32_t b = server.start ("KelSvf", c.b, 1);
        auto out = server.run (2);
        server.set (a, signal, 0.0f);
        server.set (b, signal, 0.0f);
        const auto rest = server.run (20);
        for (int ch = 0; ch < 2; ++ch)
            out[(size_t) ch].insert (out[(size_t) ch].end(), rest[(size_t) ch].begin(), rest[(size_t) ch].end());
        ASSERT_GT (peakOf (out[0]), 1e-3) << c.what;
        ASSERT_EQ (out[0], out[1]) << c.what;
        server.free (a);
        server.free (b);
    }
}

// At drive 0 modes 0 to 4 are linear: twice the input gives exactly twice the output
// (scaling by two is exact in binary). Drive bends the integrators and breaks that.
TEST_F (KelSvfTest, DriveZeroIsTheLinearFilterAndDriveBendsIt)
{
    for (const float m : {0.0f, 1.0f, 2.0f, 3.0f, 4.0f})
    {
        for (const float d : {0.0f, 2.0f})
        {
            const int32_t a = server.start ("KelSvf", {0.3f, 400.0f, 0.8f, m, d}, 0);
            const int32_t b = server.start ("KelSvf", {0.6f, 400.0f, 0.8f, m, d}, 1);
            const auto out = server.run (30);
            double deviation = 0.0;
            for (size_t n = 0; n < out[0].size(); ++n)
                deviation = std::max (deviation, (double) std::abs (out[1][n] - 2.0f * out[0][n]));
            if (d == 0.0f)
                EXPECT_EQ (deviation, 0.0) << "mode " << m;
            else
                EXPECT_GT (deviation, 1e-3) << "mode " << m;
            server.free (a);
            server.free (b);
        }
    }
}

// Modes 0 to 4 share their states, so switching among them keeps the ringing; entering
// the other group starts it from silence. With the signal at 0 a silent start stays 0.
TEST_F (KelSvfTest, SwitchingWithinAGroupKeepsTheStatesAndBetweenGroupsStartsFromSilence)
{
    const int32_t node = server.start ("KelSvf", {1.0f, 300.0f, 0.9f, 5.0f, 0.0f});
    server.run (4); // mode 5 states away from 0
    server.set (node, mode, 1.0f);
    server.run (4); // mode 1 rings from the step it was entered with
    server.set (node, signal, 0.0f);
    server.run (1);
    server.set (node, mode, 3.0f);
    const auto notch = server.run (2, 1)[0];
    EXPECT_GT (peakOf (notch, 64), 1e-2) << "switching from 1 to 3 keeps the ringing";

    server.set (node, mode, 5.0f);
    const auto entered = server.run (3, 1)[0];
    // The mode ramps from 3 to 5 over the block and plays 5 from sample 47 on.
    for (size_t n = 47; n < entered.size(); ++n)
        ASSERT_EQ (entered[n], 0.0f) << n;
    const auto* unit = server.unitAs<KelSvf> (node);
    EXPECT_NE (unit->ic1, 0.0); // the linear states stay until the linear group is entered again

    server.set (node, mode, 4.0f);
    const auto back = server.run (3, 1)[0]; // mode 4 from sample 32 on
    for (size_t n = 32; n < back.size(); ++n)
        ASSERT_EQ (back[n], 0.0f) << n;
    EXPECT_EQ (unit->ic1, 0.0);
}

// Resonance 1 leaves k = 0.02: an impulse rings for a long time but dies away.
TEST_F (KelSvfTest, FullResonanceRingsButStaysStable)
{
    for (const float m : {0.0f, 1.0f, 2.0f, 3.0f, 4.0f})
    {
        const int32_t node = server.start ("KelSvf", {1.0f, 1000.0f, 1.0f, m, 0.0f});
        server.run (1);
        server.set (node, signal, 0.0f);
        const auto out = server.run (1500, 1)[0]; // two seconds
        EXPECT_TRUE (allFinite (out));
        const size_t second = 48000;
        const double early = energyOf (std::vector<float> (out.begin(), out.begin() + 4800));
        const double late = energyOf (out, second);
        EXPECT_GT (early, 1e-3) << "mode " << m;
        EXPECT_LT (late, 1e-3 * early) << "mode " << m;
        server.free (node);
    }
}

// Modes 0 to 4 from their formulas, with each integrator gain softened by its own factor:
// g1 = g h(d lastHigh), g2 = g h(d lastBand), h(z) = tanh(|z|)/|z| (1 - z^2/3 below 1e-4),
// and the inputs read as the unit reads them (the signal per sample, the controls ramped
// across each block in single precision from their previous value).
struct LinearSvfReference
{
    double ic1 = 0.0, ic2 = 0.0, lastHigh = 0.0, lastBand = 0.0, cutoff = -1.0, g = 0.0;
    float previous[5] = {};

    static double h (double z)
    {
        const double a = std::abs (z);
        return a < 1e-4 ? 1.0 - z * z / 3.0 : std::tanh (a) / a;
    }

    explicit LinearSvfReference (const std::vector<float>& first)
    {
        for (int k = 1; k < 5; ++k)
            previous[k] = first[(size_t) k];
    }

    // One block of 64 samples of signal x with the controls' new values.
    std::vector<float> block (const float* x, const std::vector<float>& controls)
    {
        float start[5], slope[5];
        for (int k = 1; k < 5; ++k)
        {
            start[k] = previous[k];
            slope[k] = (controls[(size_t) k] - start[k]) / (float) blockSize;
            previous[k] = controls[(size_t) k];
        }
        const auto at = [&] (int k, int i)
        { return slope[k] != 0.0f ? start[k] + slope[k] * (float) (i + 1) : start[k]; };
        std::vector<float> out (blockSize);
        for (int i = 0; i < blockSize; ++i)
        {
            const double fc = std::min (std::max<double> (at (1, i), 5.0), 0.49 * sampleRate);
            const double r = std::clamp<double> (at (2, i), 0.0, 1.0);
            const int m = (int) std::clamp (std::floor ((double) at (3, i) + 0.5), 0.0, 4.0);
            const double d = std::clamp<double> (at (4, i), 0.0, 16.0);
            if (fc != cutoff)
            {
                g = std::tan (pi * fc / sampleRate);
                cutoff = fc;
            }
            const double k = 2.0 - 1.98 * r;
            const double g1 = d > 0.0 ? g * h (d * lastHigh) : g, g2 = d > 0.0 ? g * h (d * lastBand) : g;
            const double band = ((x[i] - ic2) * g1 + ic1) / ((g2 + k) * g1 + 1.0);
            const double low = g2 * band + ic2;
            const double high = x[i] - k * band - low;
            ic1 = 2.0 * band - ic1;
            ic2 = 2.0 * low - ic2;
            ic1 = std::abs (ic1) < 1e-20 ? 0.0 : ic1;
            ic2 = std::abs (ic2) < 1e-20 ? 0.0 : ic2;
            lastHigh = high;
            lastBand = band;
            const double y[5] = {low, k * band, high, x[i] - k * band, low - high};
            out[(size_t) i] = (float) y[m];
        }
        return out;
    }
};

SynthDefWriter svfOnInput()
{
    return effectDefinition ("KelSvf", 5, 1, 1, "svfOnInput");
}

// Settings that change from block to block (cutoff, resonance, mode and drive as
// functions of the block number) over a signal, through the unit and the reference.
struct Sweep
{
    const char* what;
    std::function<double (size_t)> signal;
    std::function<std::vector<float> (int)> controls; // inputs 1 to 4 at a block (index 0 unused)
    int blocks;
};

TEST (KelSvfSweeps, StableSweepsAreTheFormulasSampleForSample)
{
    const auto saw = [] (size_t n) { return 2.0 * std::fmod ((double) n * 110.0 / sampleRate, 1.0) - 1.0; };
    const auto clicks = [] (size_t n) { return n % 3000 == 0 ? 1.0 : 0.0; };
    const auto ramp = [] (int b, int blocks) { return (double) b / (double) (blocks - 1); };
    const Sweep sweeps[] = {
        {"a saw through mode 3 at 800 Hz, resonance 0.5, drive 3", saw,
         [] (int) {
             return std::vector<float>{0.0f, 800.0f, 0.5f, 3.0f, 3.0f};
         },
         200},
        {"a cutoff ramp from 50 Hz to 12 kHz with the modes in turn, resonance 0.7, drive 16", saw,
         [&] (int b)
         {
             return std::vector<float>{0.0f, (float) (50.0 * std::pow (240.0, ramp (b, 750))), 0.7f,
                                       (float) ((b / 150) % 5), 16.0f};
         },
         750},
        {"a drive ramp from 0 to 16 at resonance 0.9 in mode 1", saw,
         [&] (int b) {
             return std::vector<float>{0.0f, 1500.0f, 0.9f, 1.0f, (float) (16.0 * ramp (b, 750))};
         },
         750},
        {"a mode ramp from 0 to 4 and back at 3 kHz, resonance 0.9, drive 8", saw,
         [&] (int b)
         {
             const double t = ramp (b, 750);
             return std::vector<float>{0.0f, 3000.0f, 0.9f, (float) (4.0 * (1.0 - std::abs (2.0 * t - 1.0))), 8.0f};
         },
         750},
        {"clicks through a resonance ramp to 0.9 and a cutoff ramp down, mode 4, drive 4", clicks,
         [&] (int b)
         {
             const double t = ramp (b, 750);
             return std::vector<float>{0.0f, (float) (9000.0 * std::pow (0.01, t)), (float) (0.9 * t), 4.0f, 4.0f};
         },
         750},
    };

    for (const auto& sweep : sweeps)
    {
        SCOPED_TRACE (sweep.what);
        UnitServer server ({svfOnInput()});
        const auto x = makeSignal ((size_t) sweep.blocks * blockSize, sweep.signal);
        const auto first = sweep.controls (0);
        const int32_t node = server.start ("svfOnInput", first);
        LinearSvfReference reference (first);
        double peak = 0.0, worst = 0.0;
        for (int b = 0; b < sweep.blocks; ++b)
        {
            const auto controls = sweep.controls (b);
            if (b > 0)
                for (int k = 1; k < 5; ++k)
                    server.set (node, k, controls[(size_t) k]);
            const std::vector<float> slice (x.begin() + b * blockSize, x.begin() + (b + 1) * blockSize);
            const auto out = runWithInput (server, {slice}, 1, 1)[0];
            const auto expected = reference.block (slice.data(), b == 0 ? first : controls);
            for (int i = 0; i < blockSize; ++i)
            {
                worst = std::max (worst, (double) std::abs (out[(size_t) i] - expected[(size_t) i]));
                peak = std::max (peak, (double) std::abs (expected[(size_t) i]));
            }
        }
        RecordProperty ("largestDifference", std::to_string (worst));
        EXPECT_GT (peak, 0.05);
        EXPECT_EQ (worst, 0.0) << "largest difference " << worst << " on a peak of " << peak;
    }
}

// A saw, then silence, and an impulse through every linear mode over a grid of drive,
// resonance and cutoff: never a non-finite sample, nothing beyond the undriven filter's
// scale, and after the input ends no ring above full scale lasts. Separate softening
// factors alone ring on for ever at high cutoffs with resonance near 1; the guard ends
// those rings.
TEST (KelSvfSweeps, DriveResonanceAndCutoffGridStaysBoundedAndFallsSilent)
{
    constexpr int kGridSeconds = 3;
    const float cutoffs[] = {200.0f, 2000.0f, 8000.0f, 15000.0f, 20000.0f, 23520.0f};
    UnitServer server ({svfOnInput()});
    const auto saw =
        makeSignal (24000, [] (size_t n) { return 2.0 * std::fmod ((double) n * 110.0 / sampleRate, 1.0) - 1.0; });
    const std::vector<float> impulse (1, 1.0f);
    double worst = 0.0;
    int m = 0; // the modes in turn: they share the states and differ only in what they output
    for (const std::vector<float>* signal : {&saw, &impulse})
        for (const float d : {0.5f, 2.0f, 8.0f, 16.0f})
            for (const float r : {0.9f, 0.95f, 0.99f, 1.0f})
            {
                m = (m + 1) % 5;
                int32_t nodes[6];
                for (int c = 0; c < 6; ++c)
                    nodes[c] = server.start ("svfOnInput", {0.0f, cutoffs[c], r, (float) m, d}, c);
                const auto out = runWithInput (server, {*signal}, kGridSeconds * 750, 6);
                for (int c = 0; c < 6; ++c)
                {
                    const auto& y = out[(size_t) c];
                    ASSERT_TRUE (allFinite (y)) << d << " " << r << " " << cutoffs[c] << " mode " << m;
                    worst = std::max (worst, peakOf (y));
                    // A ring the separate factors sustain ends once it stands above full scale
                    // in high, band or low; a fainter one is theirs to keep.
                    EXPECT_LT (peakOf (y, (kGridSeconds - 1) * 48000), 2.0)
                        << "still ringing: drive " << d << ", resonance " << r << ", cutoff " << cutoffs[c] << ", mode "
                        << m;
                }
                for (const int32_t node : nodes)
                    server.free (node);
            }
    RecordProperty ("largestPeak", std::to_string (worst));
    EXPECT_LT (worst, 1000.0);

    // Without the guard an impulse at drive 2, resonance 1 and 20 kHz rings on far above
    // full scale.
    LinearSvfReference separate ({0.0f, 20000.0f, 1.0f, 0.0f, 2.0f});
    std::vector<float> x (blockSize, 0.0f);
    x[0] = 1.0f;
    double late = 0.0;
    for (int b = 0; b < kGridSeconds * 750; ++b)
    {
        const auto y = separate.block (x.data(), {0.0f, 20000.0f, 1.0f, 0.0f, 2.0f});
        x[0] = 0.0f;
        if (b >= (kGridSeconds - 1) * 750)
            late = std::max (late, peakOf (y));
    }
    EXPECT_GT (late, 20.0);
}

// A non-finite signal in modes 0 to 4, a NaN resonance in any mode and a NaN drive in
// modes 5 and 6 reset the filter: silence while the value lasts, then a clean restart
// that matches a synth started at that moment.
TEST_F (KelSvfTest, NonFiniteValuesSilenceAndRestartCleanly)
{
    struct Case
    {
        const char* what;
        int input;
        float value;
        float mode;
    };
    const Case cases[] = {
        {"NaN signal, mode 0", signal, nan, 0.0f},
        {"infinite signal, mode 2", signal, inf, 2.0f},
        {"minus infinite signal, mode 4", signal, -inf, 4.0f},
        {"NaN resonance, mode 1", resonance, nan, 1.0f},
        {"NaN resonance, mode 5", resonance, nan, 5.0f},
        {"NaN drive, mode 6", drive, nan, 6.0f},
        {"NaN drive, mode 5", drive, nan, 5.0f},
    };
    for (const auto& c : cases)
    {
        const std::vector<float> inputs{0.5f, 700.0f, 0.7f, c.mode, 1.0f};
        const int32_t node = server.start ("KelSvf", inputs, 0);
        server.run (3);
        server.set (node, c.input, c.value);
        // The reader ramps towards and away from a non-finite value with a NaN slope, so
        // the block after the value also reads NaN.
        const auto during = server.run (3, 1)[0];
        for (const float v : during)
            ASSERT_EQ (v, 0.0f) << c.what;
        server.set (node, c.input, inputs[(size_t) c.input]);
        const auto leaving = server.run (1, 1)[0];
        for (const float v : leaving)
            ASSERT_EQ (v, 0.0f) << c.what;
        const int32_t fresh = server.start ("KelSvf", inputs, 1);
        const auto out = server.run (10);
        EXPECT_GT (peakOf (out[0]), 1e-3) << c.what;
        EXPECT_EQ (out[0], out[1]) << c.what;
        server.free (node);
        server.free (fresh);
    }
}

// In modes 5 and 6 a non-finite signal sample counts as 0: the filter rings on.
TEST_F (KelSvfTest, NonlinearModesReadANonFiniteSignalAsZero)
{
    for (const float m : {5.0f, 6.0f})
        for (const float v : {nan, inf, -inf})
        {
            const int32_t a = server.start ("KelSvf", {1.0f, 700.0f, 0.9f, m, 2.0f}, 0);
            const int32_t b = server.start ("KelSvf", {1.0f, 700.0f, 0.9f, m, 2.0f}, 1);
            server.run (2);
            server.set (a, signal, 0.0f);
            server.set (b, signal, 0.0f);
            server.run (1);
            server.set (a, signal, v);
            const auto out = server.run (10);
            EXPECT_GT (peakOf (out[0]), 1e-4) << m << " " << v;
            EXPECT_EQ (out[0], out[1]) << m << " " << v;
            server.free (a);
            server.free (b);
        }
}

TEST_F (KelSvfTest, ExtremeInputsNeverMakeANonFiniteSample)
{
    int32_t nodes[5];
    for (int k = 0; k < 5; ++k)
        nodes[k] = server.start ("KelSvf", {0.5f, 1000.0f, 0.9f, (float) (k + 2), 4.0f}, 0);
    for (const float v : {nan, inf, -inf, 3e38f, -3e38f, 0.0f, 1e-30f})
    {
        for (int k = 0; k < 5; ++k)
            server.set (nodes[k], k, v);
        for (const auto& channel : server.run (3))
            ASSERT_TRUE (allFinite (channel)) << v;
    }
}
} // namespace
