#pragma once

// KelLimit: stereo look-ahead brick-wall limiter on a true-peak estimate. Both channels
// are delayed by the look-ahead plus 31 samples; their interpolated peak gives a gain
// target against the ceiling; the minimum target over the look-ahead window, released
// upward by a one-pole and smoothed by two moving averages (n gains in all), scales both
// delayed channels alike, so no output sample exceeds the ceiling.
// Inputs: 0 left, 1 right, 2 ceiling (dB), 3 release (s), 4 look-ahead (s, read at
// construction). Outputs: 0 left, 1 right. Its buffers are one real-time block.

#include "KelDelayLine.h"
#include "KelParam.h"
#include "KelPeakDetector.h"

#include "SC_Unit.h"

#include <cstdint>

// Running minimum of the last n targets: a monotonic queue in two rings of n slots.
struct KelSlidingMin
{
    float* values; // queued targets, non-decreasing from head; n floats in the block
    uint32* times; // the clock value at which each was queued; n words in the block
    int32 head;    // slot of the front
    int32 count;   // queued entries
    uint32 clock;  // samples seen

    void clear() noexcept
    {
        head = 0;
        count = 0;
        clock = 0;
    }

    float push (float g, int32 n) noexcept
    {
        if (count > 0 && clock - times[head] >= static_cast<uint32> (n))
        {
            head = head + 1 == n ? 0 : head + 1;
            --count;
        }
        while (count > 0 && values[slot (head + count - 1, n)] >= g)
            --count;
        const int32 back = slot (head + count, n);
        values[back] = g;
        times[back] = clock;
        ++count;
        ++clock;
        return values[head];
    }

private:
    static int32 slot (int32 k, int32 n) noexcept { return k >= n ? k - n : k; }
};

struct KelLimitLengths
{
    int32 n; // look-ahead in samples
    int32 e; // first moving average
    int32 f; // second moving average; e + f = n + 1
};

struct KelLimit : public Unit
{
    double sampleRate;            // the server's rate, or 48000 when it is not above 1
    int32 n, e, f;                // look-ahead and the two moving-average lengths
    KelPeakDetector detectors[2]; // left, right
    KelDelayLine lines[2];        // left, right: n + 32 samples
    KelSlidingMin minimum;        // of the gain targets over the look-ahead
    double gain;                  // released gain
    float* smooth1;               // first moving average's e gains
    float* smooth2;               // second moving average's f gains
    int32 index1, index2;         // their write slots
    double sum1, sum2;            // their running sums
    float cachedCeiling;          // ceiling input the linear ceiling was computed from
    float cachedRelease;          // release input the coefficient was computed from
    double ceiling;               // linear ceiling
    double releaseCoef;           // one-pole release per sample
    KelParam params[4];
    void* rtBlock;        // the real-time block, null when none was obtained
    uint64_t rtBlockSize; // bytes asked for
    uint64_t constructed; // kelMarkConstructed's stamp: this record's constructor ran
};

// Look-ahead lengths for a look-ahead input t (seconds) at rate R.
KelLimitLengths KelLimit_lengths (double sampleRate, double lookAhead) noexcept;

// Bytes of KelLimit's block at rate R with look-ahead input t.
uint64_t KelLimit_memSize (double sampleRate, double lookAhead) noexcept;

void KelLimit_Ctor (KelLimit* unit);
void KelLimit_next (KelLimit* unit, int numSamples);
void KelLimit_next_clear (KelLimit* unit, int numSamples);
void KelLimit_Dtor (KelLimit* unit);
