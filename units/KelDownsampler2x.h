#pragma once

// KelDownsampler2x: two high-rate samples in, one out, through a half-band filter
// (KelHalfBand.h). The first samples of each pair fill the ring, the second samples a
// delay line that yields the centre tap:
//
//   y = pairSum(W) + 0.5 * centre,   centre = the `second` of h calls ago (h = N / 2)
//
// The output is centred on the second sample of 16 periods earlier (short: 5), so the
// decimator alone delays by 15.5 low-rate samples (short: 4.5). Holds for any float input.

#include "KelHalfBand.h"

template <typename Filter>
struct KelDownsampler2xOf
{
    static constexpr int kLength = Filter::kLength;
    static constexpr int kDelayLength = Filter::kPairs + 1;

    float ring[2 * kLength];   // the last N first samples, held twice
    float delay[kDelayLength]; // the last h + 1 second samples
    int pos;                   // ring write position in [0, N)
    int delayPos;              // delay write position in [0, h + 1)

    void reset() noexcept
    {
        for (auto& v : ring)
            v = 0.0f;
        for (auto& v : delay)
            v = 0.0f;
        pos = 0;
        delayPos = 0;
    }

    float process (float first, float second) noexcept
    {
        const float* window = kelHalfBand::write<Filter> (ring, pos, first);
        delay[delayPos] = second;
        delayPos = delayPos == kDelayLength - 1 ? 0 : delayPos + 1;
        const double centre = delay[delayPos];
        return static_cast<float> (kelHalfBand::pairSum<Filter> (window) + 0.5 * centre);
    }
};

using KelDownsampler2x = KelDownsampler2xOf<KelHalfBandLong>;
using KelDownsampler2xShort = KelDownsampler2xOf<KelHalfBandShort>;
