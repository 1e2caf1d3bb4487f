// KelSvf in a booted server: clamps of its inputs, the linear filter at drive 0, mode
// groups and their states, stability at full resonance and with drive, and the reset rule.

#include "KelSvf.h"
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

// A square wave through every linear mode over a grid of drive, resonance and cutoff:
// never a non-finite sample, and peaks of the order of the undriven filter's (at most 7.8
// on this grid). Integrator gains softened by separate factors rang up to 108 here, at
// high cutoffs with resonance near 1.
TEST_F (KelSvfTest, DriveResonanceAndCutoffGridStaysBounded)
{
    double worst = 0.0;
    for (const float d : {0.5f, 2.0f, 8.0f, 16.0f})
        for (const float r : {0.9f, 0.99f, 1.0f})
            for (const float c : {5.0f, 50.0f, 500.0f, 5000.0f, 20000.0f})
            {
                int32_t nodes[5];
                for (int m = 0; m < 5; ++m)
                    nodes[m] = server.start ("KelSvf", {1.0f, c, r, (float) m, d}, m);
                for (int half = 0; half < 6; ++half)
                {
                    for (const int32_t node : nodes)
                        server.set (node, signal, half % 2 == 0 ? 1.0f : -1.0f);
                    for (const auto& channel : server.run (20, 5))
                    {
                        ASSERT_TRUE (allFinite (channel)) << d << " " << r << " " << c;
                        worst = std::max (worst, peakOf (channel));
                    }
                }
                for (const int32_t node : nodes)
                    server.free (node);
            }
    RecordProperty ("largestPeak", std::to_string (worst));
    EXPECT_LT (worst, 20.0);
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
