#pragma once

// Linear-phase half-band FIR filters for changing a rate by two, and the doubled ring that
// both resampler directions keep.
//
// Seen at the high rate, a filter of N pairs taps is
//
//   h[0] = 0.5 (centre),  h[+-(2k + 1)] = c_k (k = 0 .. N/2 - 1),  h[other even] = 0
//
// so a high-rate output is half the centre sample plus one sum of coefficient-weighted
// pairs of the odd-offset samples, each pair summed in double:
//
//   pairSum = sum_k c_k * (W[h - 1 - k] + W[h + k]),  h = N / 2,  W the N newest samples
//
// The long filter (N = 32, 63 taps) is flat to 0.2 of the high rate and at least 104 dB
// down from 0.3 of it; the short one (N = 10, 19 taps) is at least 109 dB down from 0.4.

// Two high-rate samples of one low-rate period, in time order.
struct KelSamplePair
{
    float first;
    float second;
};

struct KelHalfBandLong
{
    static constexpr int kLength = 32; // N: window length and half the ring
    static constexpr int kPairs = kLength / 2;
    // c_k, one per symmetric pair, innermost pair first.
    static constexpr double kCoefficients[kPairs] = {
        0.31688315750559204,   -0.10189183251912878,    0.056865376864881745, -0.036402593954014476,
        0.02441858309661521,   -0.01655238910950673,    0.011120319858226473, -0.00730964418475709,
        0.004652744533425462,  -0.002839687666985922,   0.001643700720203554, -0.0008899391948940794,
        0.0004419569969652805, -0.00019511710779632208, 7.22007482418238e-05, -1.9760736730723876e-05,
    };
};

struct KelHalfBandShort
{
    static constexpr int kLength = 10;
    static constexpr int kPairs = kLength / 2;
    static constexpr double kCoefficients[kPairs] = {
        0.306033622851529, -0.07405318429978863, 0.022637452611467667, -0.005277493642772062, 0.0006612020219785111,
    };
};

namespace kelHalfBand
{
// Writes x at ring[pos] and ring[pos + N] and moves pos on; returns the window W[0 .. N-1],
// oldest first, which the doubled ring keeps contiguous at ring + pos + 1.
template <typename Filter>
inline const float* write (float* ring, int& pos, float x) noexcept
{
    ring[pos] = x;
    ring[pos + Filter::kLength] = x;
    const float* window = ring + pos + 1;
    pos = pos == Filter::kLength - 1 ? 0 : pos + 1;
    return window;
}

template <typename Filter>
inline double pairSum (const float* window) noexcept
{
    constexpr int h = Filter::kPairs;
    double sum = 0.0;
    for (int k = 0; k < Filter::kPairs; ++k)
        sum +=
            Filter::kCoefficients[k] * (static_cast<double> (window[h - 1 - k]) + static_cast<double> (window[h + k]));
    return sum;
}
} // namespace kelHalfBand
