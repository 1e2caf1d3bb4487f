/*
 * Checks KelAntiAliasBank's coefficients after init, the step corrections it sums into its output,
 * and how it keeps, spreads and clears its per-section complex state. A bank is driven by calling
 * init, then addStep (or stepShape with addShape), then advance once per sample, reading output in
 * between.
 */
#include "KelAntiAliasBank.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelAntiAliasBankTest
{
constexpr double kTwoPi = 6.283185307179586;

double magnitude (KelComplex z)
{
    return std::hypot (z.re, z.im);
}

TEST (KelAntiAliasBank, PolesAndDecaysAt48k)
{
    KelAntiAliasBank bank;
    bank.init (48000.0);
    // A pole is a frequency in radians per sample, made negative. A 20 Hz real pole at 48 kHz is
    // -20·2π/48000 ≈ -0.002618, and its decay, exp of that, is ≈ 0.997385.
    EXPECT_NEAR (bank.pole[0].re, -20.0 * kTwoPi / 48000.0, 1e-17);
    EXPECT_EQ (bank.pole[0].im, 0.0);
    EXPECT_NEAR (bank.decay[0].re, 0.997385, 1e-6);
    EXPECT_NEAR (bank.decay[0].re, std::exp (-20.0 * kTwoPi / 48000.0), 1e-15);
    EXPECT_NEAR (magnitude (bank.decay[7]), 0.954989, 1e-6);
    EXPECT_NEAR (magnitude (bank.decay[7]), std::exp (-351.8363400542262 * kTwoPi / 48000.0), 1e-15);
    // Every section must decay, with a magnitude below 1, and init must leave each state at zero.
    for (int k = 0; k < KelAntiAliasBank::kSections; ++k)
    {
        EXPECT_LT (magnitude (bank.decay[k]), 1.0) << k;
        EXPECT_EQ (bank.state[k].re, 0.0);
        EXPECT_EQ (bank.state[k].im, 0.0);
    }
}

TEST (KelAntiAliasBank, StepCorrectionsSumToMinusOne)
{
    KelAntiAliasBank bank;
    bank.init (48000.0);
    double sum = 0.0;
    for (const auto& r : bank.stepResidue)
        sum += r.re;
    // The residues sum to -1, so at the step's onset the correction exactly cancels a naive unit
    // step.
    EXPECT_NEAR (sum, -1.0, 1e-14);
}

TEST (KelAntiAliasBank, StepResidueDoesNotDependOnTheRate)
{
    // Residues must match at both rates to 1e-12 of each section's own magnitude, so a rate change
    // alters only poles and decays.
    KelAntiAliasBank a, b;
    a.init (44100.0);
    b.init (96000.0);
    for (int k = 0; k < KelAntiAliasBank::kSections; ++k)
    {
        EXPECT_NEAR (a.stepResidue[k].re, b.stepResidue[k].re, 1e-12 * magnitude (a.stepResidue[k])) << k;
        EXPECT_NEAR (a.stepResidue[k].im, b.stepResidue[k].im, 1e-12 * magnitude (a.stepResidue[k])) << k;
    }
}

TEST (KelAntiAliasBank, UnitStepStartsAtMinusOneAndSettlesToExactZero)
{
    KelAntiAliasBank bank;
    bank.init (48000.0);
    bank.addStep (1.0, 0.0);
    EXPECT_NEAR (bank.output(), -1.0, 1e-14);

    // Naive step plus correction: 0 before the step, rising towards 1 after it.
    double maxLate = 0.0;
    // The loop runs two seconds at 48 kHz; only samples after the first 4800 (0.1 s) count toward
    // the late peak.
    for (int n = 1; n < 96000; ++n)
    {
        bank.advance();
        if (n > 4800)
            maxLate = std::max (maxLate, std::abs (bank.output()));
    }
    EXPECT_LT (maxLate, 2e-3);
    // The flush leaves exact zeros once the sections have died away, not denormals.
    for (const auto& z : bank.state)
    {
        EXPECT_EQ (z.re, 0.0);
        EXPECT_EQ (z.im, 0.0);
    }
}

TEST (KelAntiAliasBank, StepAddedOneSampleLateEqualsAStepCarriedOneSample)
{
    KelAntiAliasBank late, carried;
    late.init (48000.0);
    carried.init (48000.0);
    // The second argument delays the step in samples. A step one sample late must leave the same
    // states as a step at 0 followed by one advance.
    late.addStep (-2.0, 1.0);
    carried.addStep (-2.0, 0.0);
    carried.advance();
    for (int k = 0; k < KelAntiAliasBank::kSections; ++k)
    {
        EXPECT_NEAR (late.state[k].re, carried.state[k].re, 1e-12 * magnitude (carried.state[k])) << k;
        EXPECT_NEAR (late.state[k].im, carried.state[k].im, 1e-12 * magnitude (carried.state[k])) << k;
    }
}

TEST (KelAntiAliasBank, SharedStepShapeGivesTheSameStatesAsAddStep)
{
    KelAntiAliasBank direct, shared;
    direct.init (48000.0);
    shared.init (48000.0);
    direct.addStep (0.75, 0.3);
    KelComplex shape[KelAntiAliasBank::kSections];
    // stepShape computes a delay's per-section shape once, for addShape to scale by any amount.
    // The comparison is exact, so addStep must round identically.
    shared.stepShape (0.3, shape);
    shared.addShape (0.75, shape);
    for (int k = 0; k < KelAntiAliasBank::kSections; ++k)
    {
        EXPECT_EQ (direct.state[k].re, shared.state[k].re);
        EXPECT_EQ (direct.state[k].im, shared.state[k].im);
    }
}

TEST (KelAntiAliasBank, NonFiniteStateIsReportedAndClearKeepsTheCoefficients)
{
    KelAntiAliasBank bank;
    bank.init (48000.0);
    const KelComplex pole3 = bank.pole[3];
    // A NaN amount spreads into the states. clear must zero them while leaving the poles and other
    // coefficients from init in place.
    bank.addStep (std::nan (""), 0.5);
    EXPECT_FALSE (bank.isFinite());
    bank.clear();
    EXPECT_TRUE (bank.isFinite());
    EXPECT_EQ (bank.output(), 0.0);
    EXPECT_EQ (bank.pole[3].re, pole3.re);
    EXPECT_EQ (bank.pole[3].im, pole3.im);
}
} // namespace kelAntiAliasBankTest
