// KelDriveOS: its six curves and their antiderivatives, the dry path, the clamps of its
// inputs, direct-current levels and overflow on the way.

#include "KelDriveOS.h"
#include "KelUnitTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kelunittest;

namespace kelDriveOSTest
{
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

enum Input
{
    signal,
    drive,
    curve,
    mix
};

using KelDriveOSTest = UnitServerTest;

// Each antiderivative's slope is its curve; every curve passes through 0 with slope 1 and
// saturates where its formula says.
TEST (KelDriveOSCurves, AntiderivativesFitTheirCurvesWhichSaturateAsStated)
{
    struct Case
    {
        int curve;
        double top, bottom; // f(20), f(-20)
    };
    const Case cases[] = {{0, 1.0, -1.0},   {1, 1.0 - 0.25 / 20.0, -(1.0 - 0.25 / 20.0)},
                          {2, 1.0, -1.0},   {3, std::sin (20.0), std::sin (-20.0)},
                          {4, 0.549, -1.0}, {5, 0.756, -1.0}};
    for (const auto& c : cases)
    {
        EXPECT_NEAR (KelDriveOS_curve (c.curve, 0.0), 0.0, 1e-12) << c.curve;
        EXPECT_NEAR ((KelDriveOS_curve (c.curve, 1e-6) - KelDriveOS_curve (c.curve, -1e-6)) / 2e-6, 1.0, 1e-6)
            << c.curve;
        EXPECT_NEAR (KelDriveOS_curve (c.curve, 20.0), c.top, 1e-3) << c.curve;
        EXPECT_NEAR (KelDriveOS_curve (c.curve, -20.0), c.bottom, 1e-3) << c.curve;
        for (double u = -6.0; u <= 6.0; u += 0.137)
        {
            const double h = 1e-5;
            const double slope =
                (KelDriveOS_antiderivative (c.curve, u + h) - KelDriveOS_antiderivative (c.curve, u - h)) / (2.0 * h);
            EXPECT_NEAR (slope, KelDriveOS_curve (c.curve, u), 2e-6) << "curve " << c.curve << " at " << u;
        }
    }
    // The pieces of soft and hard clip join without a step.
    EXPECT_NEAR (KelDriveOS_antiderivative (1, 0.5 + 1e-12), KelDriveOS_antiderivative (1, 0.5 - 1e-12), 1e-11);
    EXPECT_NEAR (KelDriveOS_antiderivative (2, 1.0 + 1e-12), KelDriveOS_antiderivative (2, 1.0 - 1e-12), 1e-11);
    EXPECT_EQ (KelDriveOS_antiderivative (0, 0.0), 0.0);
}

TEST_F (KelDriveOSTest, ConstructorSetsItsFilterCoefficients)
{
    const int32_t node = server.start ("KelDriveOS", {0.5f, 2.0f, 5.0f, 1.0f});
    server.run (2);
    server.reconstruct (node);
    const auto* unit = server.unitAs<KelDriveOS> (node);
    EXPECT_EQ (unit->mOutBuf[0][0], 0.0f);
    EXPECT_DOUBLE_EQ (unit->dcCoef, 0.9996727507652511);
    EXPECT_DOUBLE_EQ (unit->emphCoef, 1.0 - std::exp (-0.22907446432425574));
    EXPECT_FALSE (unit->havePrev);
    EXPECT_EQ (unit->u1, 0.0);
    EXPECT_EQ (unit->curveOfF1, 0);
}

// Drive 0 shapes everything to f(0) = 0: the output is (1 - mix) times the dry signal,
// which mix 0 passes delayed by the resamplers and the half-sample average (31.25 samples).
TEST_F (KelDriveOSTest, DryPathIsTheDelayedInput)
{
    const int32_t nodes[] = {server.start ("KelDriveOS", {0.0f, 0.0f, 0.0f, 0.0f}, 0),
                             server.start ("KelDriveOS", {0.0f, 0.0f, 2.0f, 0.25f}, 1),
                             server.start ("KelDriveOS", {0.0f, 3.0f, 0.0f, 0.0f}, 2)};
    Channels out (3);
    for (int block = 0; block < 60; ++block)
    {
        const float v = (float) std::sin (2.0 * pi * 200.0 * block * blockSize / sampleRate);
        for (const int32_t node : nodes)
            server.set (node, signal, v);
        const auto o = server.run (1, 3);
        for (int k = 0; k < 3; ++k)
            out[(size_t) k].insert (out[(size_t) k].end(), o[(size_t) k].begin(), o[(size_t) k].end());
    }
    for (size_t n = 0; n < out[0].size(); ++n)
    {
        ASSERT_NEAR (out[1][n], 0.75f * out[0][n], 1e-6) << n;
        ASSERT_EQ (out[2][n], out[0][n]) << n; // mix 0 with any drive
    }
    EXPECT_GT (peakOf (out[0]), 0.5);
}

// A constant input settles on the curve's value of drive times input (the midpoint rule
// once successive inputs agree); the biased curves' DC blocker takes theirs away.
TEST_F (KelDriveOSTest, ConstantInputSettlesOnTheCurve)
{
    for (int c = 0; c < 6; ++c)
        for (const float k : {0.5f, 2.0f, 6.0f})
            for (const float v : {0.3f, -0.7f})
            {
                const int32_t node = server.start ("KelDriveOS", {v, k, (float) c, 1.0f});
                const auto out = server.run (c >= 4 ? 1500 : 4, 1)[0];
                const double expected = c >= 4 ? 0.0 : KelDriveOS_curve (c, (double) k * v);
                EXPECT_NEAR (out.back(), expected, c >= 4 ? 1e-3 : 2e-5) << "curve " << c << ", " << k << " x " << v;
                server.free (node);
            }
}

// Inputs whose effect is fixed: pairs that must give the same samples.
TEST_F (KelDriveOSTest, EquivalentInputsGiveIdenticalSamples)
{
    const auto in = [] (float s, float d, float c, float m) { return std::vector<float>{s, d, c, m}; };
    const std::vector<EquivalentInputs> cases = {
        {"curve 2.5 plays curve 3", in (0.5f, 3.0f, 2.5f, 1.0f), in (0.5f, 3.0f, 3.0f, 1.0f)},
        {"negative curve plays curve 0", in (0.5f, 3.0f, -2.0f, 1.0f), in (0.5f, 3.0f, 0.0f, 1.0f)},
        {"curve 9 plays curve 5", in (0.5f, 3.0f, 9.0f, 1.0f), in (0.5f, 3.0f, 5.0f, 1.0f)},
        {"NaN curve plays curve 0", in (0.5f, 3.0f, nan, 1.0f), in (0.5f, 3.0f, 0.0f, 1.0f)},
        {"infinite curve plays curve 0", in (0.5f, 3.0f, inf, 1.0f), in (0.5f, 3.0f, 0.0f, 1.0f)},
        {"NaN signal is 0", in (nan, 3.0f, 1.0f, 0.5f), in (0.0f, 3.0f, 1.0f, 0.5f)},
        {"infinite signal is 0", in (-inf, 3.0f, 4.0f, 0.5f), in (0.0f, 3.0f, 4.0f, 0.5f)},
        {"NaN drive is 0", in (0.5f, nan, 2.0f, 1.0f), in (0.5f, 0.0f, 2.0f, 1.0f)},
        {"infinite drive is 0", in (0.5f, inf, 2.0f, 1.0f), in (0.5f, 0.0f, 2.0f, 1.0f)},
        {"mix above 1 is 1", in (0.5f, 3.0f, 0.0f, 4.0f), in (0.5f, 3.0f, 0.0f, 1.0f)},
        {"negative mix is 0", in (0.5f, 3.0f, 0.0f, -1.0f), in (0.5f, 3.0f, 0.0f, 0.0f)},
        {"NaN mix is 0", in (0.5f, 3.0f, 5.0f, nan), in (0.5f, 3.0f, 5.0f, 0.0f)},
    };
    expectIdenticalOutputs (server, "KelDriveOS", cases, 10);
}

// Inputs near the float range overflow in the resamplers or in the drive: the samples they
// touch are 0, never a non-finite value, and a normal input plays again afterwards.
TEST_F (KelDriveOSTest, OverflowOnTheWayOutputsZeroAndRecovers)
{
    int32_t nodes[6];
    for (int c = 0; c < 6; ++c)
        nodes[c] = server.start ("KelDriveOS", {0.5f, 2.0f, (float) c, 0.7f}, c);
    for (const auto& [s, d] : {std::pair{3e38f, 1.0f}, {-3e38f, 1e30f}, {1e30f, 3e38f}, {0.5f, 3e38f}})
    {
        for (const int32_t node : nodes)
        {
            server.set (node, signal, s);
            server.set (node, drive, d);
        }
        for (const auto& channel : server.run (3, 6))
            ASSERT_TRUE (allFinite (channel)) << s << " " << d;
    }
    for (const int32_t node : nodes)
    {
        server.set (node, signal, 0.5f);
        server.set (node, drive, 2.0f);
    }
    server.run (4, 6);
    const auto out = server.run (2, 6);
    for (int c = 0; c < 6; ++c)
        EXPECT_GT (peakOf (out[(size_t) c]), 0.05) << c;
}
} // namespace kelDriveOSTest
