#include "KelNoise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace kelNoiseTest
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

// The step is linear over the bits (shifts and exclusive ors): step(a ^ b) = step(a) ^
// step(b). It reaches 0 from a state other than 0 only if the images of the 32 one-bit
// states are linearly dependent; they are not (rank 32), so 0 is reached only from 0,
// which the seeding never gives: not for any seed input, nor the fixed seeds.
TEST (KelNoise, StateNeverBecomesZero)
{
    const auto stepped = [] (uint32 x)
    {
        KelNoise g{x};
        g.step();
        return g.state;
    };

    uint32 probe = 0x12345678u;
    for (int i = 0; i < 1000; ++i)
    {
        const uint32 a = probe, b = probe * 2654435761u + 1u;
        ASSERT_EQ (stepped (a ^ b), stepped (a) ^ stepped (b)) << a << " " << b;
        probe = stepped (probe);
    }

    uint32 rows[32];
    for (int i = 0; i < 32; ++i)
        rows[i] = stepped (1u << i);
    int rank = 0;
    for (int bit = 31; bit >= 0; --bit)
    {
        int pivot = -1;
        for (int r = rank; r < 32 && pivot < 0; ++r)
            if ((rows[r] >> bit) & 1u)
                pivot = r;
        if (pivot < 0)
            continue;
        std::swap (rows[rank], rows[pivot]);
        for (int r = 0; r < 32; ++r)
            if (r != rank && ((rows[r] >> bit) & 1u))
                rows[r] ^= rows[rank];
        ++rank;
    }
    EXPECT_EQ (rank, 32);

    // Seed inputs across the whole float range (every 65521st bit pattern, which meets
    // every exponent, both signs, NaNs and infinities) and the edges: none gives 0.
    std::vector<float> inputs{
        0.0f, -0.0f, 0.999f, 1.0f, 16777215.0f, 16777216.0f, std::numeric_limits<float>::denorm_min()};
    for (uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 65521u)
    {
        float v;
        const auto word = (uint32) bits;
        std::memcpy (&v, &word, sizeof v);
        inputs.push_back (v);
    }
    for (const float v : inputs)
        ASSERT_NE (KelNoise::seedFromInput (v, 1, KelNoise::kGoldenSeed), 0u) << v;
}
} // namespace kelNoiseTest
