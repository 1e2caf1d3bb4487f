// KelSvf in a booted server: clamps of its inputs, the linear filter at drive 0, mode
// groups and their states, stability at full resonance, the driven filter against its
// formulas and its bound, and the reset rule.

#include "KelSvf.h"
#include "KelEffectTestSupport.h"
#include "KelUnitTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace kelunittest;

namespace kelSvfTest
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
    EXPECT_DOUBLE_EQ (unit->levelRelease, std::exp (-1.0 / (0.5 * sampleRate)));
    for (const double state : {unit->ic1, unit->ic2, unit->lastHigh, unit->lastBand, unit->s1, unit->s2, unit->feedback,
                               unit->dcIn, unit->dcOut, unit->freeIc1, unit->freeIc2, unit->freeLevel})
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
    double peakOfAllModes = 0.0; // the largest |output| of any of the five modes so far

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

    /** Started from a unit's present states and settings. */
    LinearSvfReference (const KelSvf& unit, const std::vector<float>& controls) : LinearSvfReference (controls)
    {
        ic1 = unit.ic1;
        ic2 = unit.ic2;
        lastHigh = unit.lastHigh;
        lastBand = unit.lastBand;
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
            for (const double v : y)
                peakOfAllModes = std::max (peakOfAllModes, std::abs (v));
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

// One setting of modes 0 to 4 with a signal that starts with the unit.
struct DrivenCase
{
    float cutoff, resonance, mode, drive;
    const std::vector<float>* signal;

    std::vector<float> controls (float d) const { return {0.0f, cutoff, resonance, mode, d}; }
};

// What the formulas give for a case: at its drive, or undriven (drive 0).
struct FormulaRun
{
    std::vector<float> out;
    double peakOfAllModes;
};

FormulaRun formulas (const DrivenCase& c, float d, int blocks)
{
    LinearSvfReference reference (c.controls (d));
    FormulaRun run{{}, 0.0};
    std::vector<float> x (blockSize);
    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            const size_t n = (size_t) b * blockSize + (size_t) i;
            x[(size_t) i] = n < c.signal->size() ? (*c.signal)[n] : 0.0f;
        }
        const auto y = reference.block (x.data(), c.controls (d));
        run.out.insert (run.out.end(), y.begin(), y.end());
    }
    run.peakOfAllModes = reference.peakOfAllModes;
    return run;
}

// Plays the cases six at a time (one input, outputs 0 to 5) for `blocks` server blocks.
std::vector<std::vector<float>> playCases (const std::vector<DrivenCase>& cases, int blocks)
{
    std::vector<std::vector<float>> outs;
    for (size_t first = 0; first < cases.size();)
    {
        UnitServer server ({svfOnInput()});
        const std::vector<float>* signal = cases[first].signal;
        std::vector<int32_t> nodes;
        for (; first < cases.size() && nodes.size() < 6 && cases[first].signal == signal; ++first)
            nodes.push_back (server.start ("svfOnInput", cases[first].controls (cases[first].drive), (int) nodes.size()));
        const auto out = runWithInput (server, {*signal}, blocks, (int) nodes.size());
        outs.insert (outs.end(), out.begin(), out.end());
    }
    return outs;
}

std::string describe (const DrivenCase& c)
{
    return std::to_string (c.cutoff) + " Hz, resonance " + std::to_string (c.resonance) + ", mode " +
           std::to_string ((int) c.mode) + ", drive " + std::to_string (c.drive);
}

std::vector<float> sawOf (double seconds, double amplitude)
{
    return makeSignal ((size_t) (seconds * sampleRate),
                       [=] (size_t n)
                       { return amplitude * (2.0 * std::fmod ((double) n * 110.0 / sampleRate, 1.0) - 1.0); });
}

// Stable settings: every cutoff from 20 Hz to 0.45 of the rate, resonance 0 to 0.95, drive
// 0.5 to 16, the modes in turn, with a full-scale saw and a full-scale step held for half a
// second and released, and an impulse; and a step of 8 at 160 Hz, a step at 20 Hz with
// resonance 0.95 and drive 16, both released after half a second, and a saw held through
// mode 3 at 800 Hz, resonance 0.5, drive 3. The unit is the formulas sample for sample: the
// bound never acts. Above 10 kHz the formulas themselves leave the undriven filter's scale
// at resonance 0.9 and more from drive 2 on (15 kHz, 0.9, drive 2, an impulse: 9.7 against
// an undriven peak of 1.6; 18 kHz, 0.95, drive 2, the saw: 33 against 2.3; 0.45 of the
// rate, 0.95, drive 8: 67 against 1.5), so there the grid keeps drive 0.5, and drive 2 at
// the top cutoff, where they stay near it; the rest are runaways, bounded below.
TEST (KelSvfDrive, StableSettingsAreTheFormulasSampleForSample)
{
    constexpr int blocks = 3 * 750;
    const auto saw = sawOf (0.5, 1.0);
    const std::vector<float> step (24000, 1.0f), bigStep (24000, 8.0f), impulse (1, 1.0f);
    const auto heldSaw = sawOf (3.0, 1.0);
    std::vector<DrivenCase> cases;
    int m = 0;
    for (const std::vector<float>* signal : {&saw, &step, &impulse})
        for (const float r : {0.0f, 0.5f, 0.9f, 0.95f})
            for (const float d : {0.5f, 2.0f, 8.0f, 16.0f})
                for (const float fc : {20.0f, 160.0f, 800.0f, 3000.0f, 10000.0f, 15000.0f, 21600.0f})
                    if (fc <= 10000.0f || r <= 0.5f || d == 0.5f || (fc == 21600.0f && d == 2.0f))
                        cases.push_back ({fc, r, (float) (m++ % 5), d, signal});
    cases.push_back ({160.0f, 0.9f, 0.0f, 16.0f, &bigStep});
    cases.push_back ({20.0f, 0.95f, 0.0f, 16.0f, &step});
    cases.push_back ({800.0f, 0.5f, 3.0f, 3.0f, &heldSaw});

    const auto outs = playCases (cases, blocks);
    int departing = 0;
    for (size_t c = 0; c < cases.size(); ++c)
    {
        const auto run = formulas (cases[c], cases[c].drive, blocks);
        const auto& expected = run.out;
        double worst = 0.0;
        for (size_t n = 0; n < expected.size(); ++n)
            worst = std::max (worst, (double) std::abs (outs[c][n] - expected[n]));
        // The filter sounds (a 20 Hz low-pass of an impulse plays little of it, its states do).
        EXPECT_GT (run.peakOfAllModes, 1e-3) << describe (cases[c]);
        if (worst != 0.0 && ++departing <= 10)
            ADD_FAILURE() << describe (cases[c]) << ": departs from the formulas by " << worst << " on a peak of "
                          << peakOf (expected);
    }
    EXPECT_EQ (departing, 0) << "of " << cases.size() << " settings";
}

// Settings whose formulas run away: a 110 Hz full-scale saw at 20 kHz, resonance 1, drive
// 2, mode 0 (the formulas peak at 74.5); at 0.49 of the rate, resonance 1, drive 16, mode
// 2; at 20 kHz, resonance 0.95, drive 4, a saw of 0.5; and a grid of resonance 0.9 to 1,
// cutoffs 160 Hz to 0.49 of the rate and drive 2 to 16 in the modes in turn, each with 10
// s of saw (at 160 and 800 Hz with resonance 0.99 and 1 the bound acts too). The unit
// stays within four times the undriven filter's peak (the largest value of any of its five
// outputs on the same input: its scale) or twice the input's peak where that is larger.
TEST (KelSvfDrive, RunawaySettingsStayWithinFourTimesTheUndrivenFiltersPeak)
{
    constexpr int blocks = 10 * 750;
    const float top = (float) (0.49 * sampleRate);
    const auto saw = sawOf (10.0, 1.0), halfSaw = sawOf (10.0, 0.5);
    std::vector<DrivenCase> cases{{20000.0f, 1.0f, 0.0f, 2.0f, &saw}, {top, 1.0f, 2.0f, 16.0f, &saw}};
    int m = 0;
    for (const float r : {0.9f, 0.95f, 0.99f, 1.0f})
        for (const float d : {2.0f, 8.0f, 16.0f})
            for (const float fc : {160.0f, 800.0f, 3000.0f, 15000.0f, 20000.0f, top})
                cases.push_back ({fc, r, (float) (m++ % 5), d, &saw});
    cases.push_back ({20000.0f, 0.95f, 0.0f, 4.0f, &halfSaw});

    const auto outs = playCases (cases, blocks);
    double largestShare = 0.0;
    for (size_t c = 0; c < cases.size(); ++c)
    {
        const auto undriven = formulas (cases[c], 0.0f, blocks);
        const double limit = std::max (4.0 * undriven.peakOfAllModes, 2.0 * peakOf (*cases[c].signal));
        const double peak = peakOf (outs[c]);
        largestShare = std::max (largestShare, peak / limit);
        EXPECT_TRUE (allFinite (outs[c])) << describe (cases[c]);
        EXPECT_LE (peak, limit) << describe (cases[c]) << ": undriven peak " << undriven.peakOfAllModes;
        EXPECT_GT (peak, 1e-3) << describe (cases[c]);
        if (c < 2 || c + 1 == cases.size()) // the named runaways: their formulas leave that scale far behind
            EXPECT_GT (peakOf (formulas (cases[c], cases[c].drive, blocks).out), 2.0 * limit) << describe (cases[c]);
    }
    RecordProperty ("largestShareOfTheLimit", std::to_string (largestShare));
}

// After any runaway setting the ordinary setting (800 Hz, resonance 0.5, mode 3, drive 3,
// the saw playing on) is, from 37 blocks (49 ms) after the change on, the formulas started
// from the unit's states at that moment, for two seconds.
TEST (KelSvfDrive, AfterARunawayTheOrdinarySettingIsTheFormulasWithin50Milliseconds)
{
    const float top = (float) (0.49 * sampleRate);
    const std::vector<float> ordinary{0.0f, 800.0f, 0.5f, 3.0f, 3.0f};
    const std::vector<std::vector<float>> runaways{{0.0f, 20000.0f, 1.0f, 0.0f, 2.0f},
                                                   {0.0f, top, 1.0f, 2.0f, 16.0f},
                                                   {0.0f, 20000.0f, 0.95f, 0.0f, 4.0f},
                                                   {0.0f, 15000.0f, 1.0f, 4.0f, 0.5f},
                                                   {0.0f, 21600.0f, 0.95f, 1.0f, 8.0f}};
    constexpr int runawayBlocks = 750, settleBlocks = 37, checkedBlocks = 1500;
    const auto saw = sawOf ((runawayBlocks + settleBlocks + checkedBlocks) * blockSize / sampleRate + 0.01, 1.0);
    for (const auto& runaway : runaways)
    {
        SCOPED_TRACE (std::to_string (runaway[1]) + " Hz, resonance " + std::to_string (runaway[2]) + ", drive " +
                      std::to_string (runaway[4]));
        UnitServer server ({svfOnInput()});
        const int32_t node = server.start ("svfOnInput", runaway);
        const auto played = runWithInput (server, {saw}, runawayBlocks, 1)[0];
        for (int k = 1; k < 5; ++k)
            server.set (node, k, ordinary[(size_t) k]);
        const std::vector<float> rest (saw.begin() + runawayBlocks * blockSize, saw.end());
        runWithInput (server, {rest}, settleBlocks, 1);

        auto* unit = effectUnitOf<KelSvf> (server, node);
        LinearSvfReference reference (*unit, ordinary);
        reference.cutoff = unit->cachedCutoff;
        reference.g = unit->g;
        const std::vector<float> checked (rest.begin() + settleBlocks * blockSize, rest.end());
        const auto out = runWithInput (server, {checked}, checkedBlocks, 1)[0];
        double worst = 0.0;
        for (int b = 0; b < checkedBlocks; ++b)
        {
            const auto expected = reference.block (checked.data() + b * blockSize, ordinary);
            for (int i = 0; i < blockSize; ++i)
                worst = std::max (worst, (double) std::abs (out[(size_t) (b * blockSize + i)] - expected[(size_t) i]));
        }
        // The bound acted during the runaway: its samples are not the formulas'.
        LinearSvfReference runawayFormulas (runaway);
        double bounded = 0.0;
        for (int b = 0; b < runawayBlocks; ++b)
        {
            const auto expected = runawayFormulas.block (saw.data() + b * blockSize, runaway);
            for (int i = 0; i < blockSize; ++i)
                bounded =
                    std::max (bounded, (double) std::abs (played[(size_t) (b * blockSize + i)] - expected[(size_t) i]));
        }
        EXPECT_GT (bounded, 0.01);
        EXPECT_EQ (worst, 0.0);
    }
}

// Without input every ring dies away: after half a second of saw or an impulse, each
// setting of resonance 0.9 to 1, drive 0.5 to 16 and cutoffs 160 Hz to 0.49 of the rate is
// below 1e-6 within 10 s wherever the undriven filter gets there.
TEST (KelSvfDrive, WithoutInputEveryRingDiesAwayAsTheUndrivenFiltersDoes)
{
    constexpr int blocks = 11 * 750;
    const float top = (float) (0.49 * sampleRate);
    const auto saw = sawOf (0.5, 1.0);
    const std::vector<float> impulse (1, 1.0f);
    std::vector<DrivenCase> cases;
    int m = 0;
    for (const std::vector<float>* signal : {&saw, &impulse})
        for (const float r : {0.9f, 0.95f, 0.99f, 1.0f})
            for (const float d : {0.5f, 2.0f, 8.0f, 16.0f})
                for (const float fc : {160.0f, 800.0f, 15000.0f, 20000.0f, top})
                    cases.push_back ({fc, r, (float) (m++ % 5), d, signal});

    const auto outs = playCases (cases, blocks);
    const auto lastAbove = [] (const std::vector<float>& x)
    {
        for (size_t n = x.size(); n-- > 0;)
            if (std::abs (x[n]) >= 1e-6f)
                return (long) n;
        return -1L;
    };
    int checked = 0;
    for (size_t c = 0; c < cases.size(); ++c)
    {
        const long end = (long) cases[c].signal->size();
        const long deadline = end + 10 * (long) sampleRate;
        if (lastAbove (formulas (cases[c], 0.0f, blocks).out) >= deadline)
            continue;
        ++checked;
        EXPECT_LT (lastAbove (outs[c]), deadline) << describe (cases[c]);
    }
    EXPECT_GT (checked, (int) cases.size() / 2);
}

// A unit whose linear group is entered again, or which was reset by a non-finite signal,
// bounds its drive as a unit constructed at that moment does: nothing of the undriven
// filter it ran beside before (here one fed a saw of 64) is kept.
TEST (KelSvfDrive, AGroupSwitchAndAResetStartTheBoundAfresh)
{
    const std::vector<float> runaway{0.0f, 20000.0f, 1.0f, 0.0f, 2.0f};
    const std::vector<float> loudly{0.0f, 20000.0f, 1.0f, 0.0f, 0.0f};
    const auto loud = sawOf (0.25, 64.0);
    const auto saw = sawOf (3.0, 1.0);
    for (const bool viaReset : {false, true})
    {
        SCOPED_TRACE (viaReset ? "a non-finite signal" : "modes 5 and back");
        UnitServer server ({svfOnInput()});
        const int32_t node = server.start ("svfOnInput", loudly, 0);
        runWithInput (server, {loud}, (int) loud.size() / blockSize, 1);
        if (viaReset)
        {
            for (int k = 1; k < 5; ++k)
                server.set (node, k, runaway[(size_t) k]);
            runWithInput (server, {std::vector<float> (blockSize, std::numeric_limits<float>::quiet_NaN())}, 1, 1);
        }
        else
        {
            server.set (node, mode, 5.0f);
            runWithInput (server, {std::vector<float> (blockSize, 1.0f)}, 2, 1);
            for (int k = 1; k < 5; ++k)
                server.set (node, k, runaway[(size_t) k]);
            runWithInput (server, {std::vector<float> (blockSize, 0.0f)}, 1, 1); // back into the linear group, in silence
        }
        const int32_t fresh = server.start ("svfOnInput", runaway, 1);
        const auto out = runWithInput (server, {saw}, (int) saw.size() / blockSize, 2);
        EXPECT_GT (peakOf (out[1]), 0.5);
        EXPECT_EQ (out[0], out[1]);
        server.free (node);
        server.free (fresh);
    }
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
} // namespace kelSvfTest
