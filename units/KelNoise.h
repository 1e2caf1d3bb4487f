#pragma once

// Kel noise generator: xorshift32 on a 32-bit state.
//
//   x ^= x << 13;  x ^= x >> 17;  x ^= x << 5
//
// A draw is one step followed by a reading of the new state. The state must never be 0
// (the step would keep it there), which the seeding rule avoids.

#include "SC_Types.h"

#include <cmath>

struct KelNoise
{
    uint32 state; // the generator's state, never 0 while in use

    // Largest seed taken from an input; larger values are capped to it.
    static constexpr uint32 kMaxSeed = 0xFFFFFF;
    // Replacement for a seed input between 0 and 1, which truncates to 0.
    static constexpr uint32 kGoldenSeed = 0x9E3779B9;

    // Seed from the first sample v of a seed input: `ifNotPositive` when v is not finite or
    // not above 0, `ifTruncatesToZero` when 0 < v < 1, else trunc(v) capped at kMaxSeed.
    static uint32 seedFromInput (float v, uint32 ifNotPositive, uint32 ifTruncatesToZero) noexcept
    {
        if (!std::isfinite (v) || v <= 0.0f)
            return ifNotPositive;
        if (v >= static_cast<float> (kMaxSeed))
            return kMaxSeed;
        const auto seed = static_cast<uint32> (v);
        return seed == 0 ? ifTruncatesToZero : seed;
    }

    void step() noexcept
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
    }

    // (x >> 8) * 2^-24, in [0, 1).
    double unipolar() const noexcept { return static_cast<double> (state >> 8) * (1.0 / 16777216.0); }

    // x as a signed 32-bit integer times 2^-31, in [-1, 1).
    double bipolar() const noexcept { return static_cast<double> (static_cast<int32> (state)) * (1.0 / 2147483648.0); }

    double drawUnipolar() noexcept
    {
        step();
        return unipolar();
    }

    double drawBipolar() noexcept
    {
        step();
        return bipolar();
    }
};
