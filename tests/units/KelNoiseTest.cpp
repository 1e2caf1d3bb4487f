#include "KelNoise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
TEST (KelNoise, StepIsXorshift32)
{
    KelNoise g{1};
    g.step();
    EXPECT_EQ (g.state, 270369u);
    g.step();
    EXPECT_EQ (g.state, 67634689u);
    g.step();
    EXPECT_EQ (g.state, 2647435461u);
}

TEST (KelNoise, Readings)
{
    EXPECT_EQ ((KelNoise{0xFFFFFFFFu}.unipolar()), 16777215.0 / 16777216.0);
    EXPECT_EQ ((KelNoise{0x000000FFu}.unipolar()), 0.0);
    EXPECT_EQ ((KelNoise{0x80000000u}.bipolar()), -1.0);
    EXPECT_EQ ((KelNoise{0x7FFFFFFFu}.bipolar()), 2147483647.0 / 2147483648.0);
    EXPECT_EQ ((KelNoise{0x40000000u}.bipolar()), 0.5);
}

// The rule KelBow and KelWave share: 1 for a seed that is not finite or not positive,
// the golden-ratio constant for one that truncates to 0, else trunc(v) capped at 2^24 - 1.
TEST (KelNoise, SeedingTable)
{
    struct Case
    {
        float input;
        uint32 seed;
    };
    const Case cases[] = {
        {std::numeric_limits<float>::quiet_NaN(), 1},
        {std::numeric_limits<float>::infinity(), 1},
        {-std::numeric_limits<float>::infinity(), 1},
        {-3.0f, 1},
        {0.0f, 1},
        {0.5f, 0x9E3779B9u},
        {1.0f, 1},
        {3.7f, 3},
        {16777214.0f, 16777214u},
        {16777215.0f, 16777215u},
        {1e9f, 16777215u},
    };
    for (const auto& c : cases)
    {
        const uint32 seed = KelNoise::seedFromInput (c.input, 1, KelNoise::kGoldenSeed);
        EXPECT_EQ (seed, c.seed) << "input " << c.input;
        EXPECT_NE (seed, 0u);
    }
}

// The generator never reaches 0 from a seed the rule gives.
TEST (KelNoise, StateNeverBecomesZero)
{
    for (const uint32 seed : {1u, 3u, 16777215u, 0x9E3779B9u})
    {
        KelNoise g{seed};
        for (int i = 0; i < 100000; ++i)
        {
            g.step();
            ASSERT_NE (g.state, 0u) << seed;
        }
    }
}
} // namespace
