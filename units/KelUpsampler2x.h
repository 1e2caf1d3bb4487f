#pragma once

// KelUpsampler2x: one sample in, two out, through a half-band filter (KelHalfBand.h).
//
//   first  = 2 * pairSum(W)   the value halfway between the inputs of h and h - 1 calls ago
//   second = W[h]             the input of h - 1 calls ago, exactly
//
// with h = N / 2: the high-rate stream is the input delayed by 15 samples (short: 4), each
// delayed sample preceded by its interpolated half-way sample. Holds for any float input;
// an infinity in the window turns later outputs into NaN, so owners keep those out.

#include "KelHalfBand.h"

template <typename Filter>
struct KelUpsampler2xOf
{
    static constexpr int kLength = Filter::kLength;

    float ring[2 * kLength]; // the last N inputs, held twice so each window is contiguous
    int pos;                 // write position in [0, N)

    void reset() noexcept
    {
        for (auto& v : ring)
            v = 0.0f;
        pos = 0;
    }

    KelSamplePair process (float x) noexcept
    {
        const float* window = kelHalfBand::write<Filter> (ring, pos, x);
        return {static_cast<float> (2.0 * kelHalfBand::pairSum<Filter> (window)), window[Filter::kPairs]};
    }
};

using KelUpsampler2x = KelUpsampler2xOf<KelHalfBandLong>;
using KelUpsampler2xShort = KelUpsampler2xOf<KelHalfBandShort>;
