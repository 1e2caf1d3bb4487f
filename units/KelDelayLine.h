#pragma once

// KelDelayLine: a circular float delay line inside a unit's real-time block.
//
//   push(x):       data[write] = x;  write = (write + 1) mod size
//   readCubic(d):  Catmull-Rom between the samples i and i + 1 behind the most recent push,
//                  i = trunc(d), t = d - i:
//                  y1 + t (c1 + t (c2 + t c3)),  c1 = (y2 - y0) / 2,
//                  c2 = y0 - 2.5 y1 + 2 y2 - y3 / 2,  c3 = (y3 - y0) / 2 + 1.5 (y1 - y2)
//
// readCubic holds for 1 <= d <= size - 3: a shorter delay reads the sample one behind the
// most recent (also for a NaN delay, which no caller passes), a longer one reads at
// size - 3, where y3 is the oldest slot. The line owns nothing; the unit carves its data.

#include "SC_Types.h"

#include <cstdint>
#include <cstring>

struct KelDelayLine
{
    float* data;    // first sample of the line inside the unit's block; null until carved
    uint64_t size;  // samples in the line; 0 until carved
    uint64_t write; // slot that the next push writes; always below size

    void detach() noexcept
    {
        data = nullptr;
        size = 0;
        write = 0;
    }

    void assign (float* samples, uint64_t length) noexcept
    {
        data = samples;
        size = length;
        write = 0;
    }

    // All samples 0, write 0.
    void clear() noexcept
    {
        if (data != nullptr)
            std::memset (data, 0, sizeof (float) * size);
        write = 0;
    }

    void push (float x) noexcept
    {
        data[write] = x;
        if (++write == size)
            write = 0;
    }

    // The sample k behind the most recent push (k = 0 is that push), 0 <= k < size.
    float behind (uint64_t k) const noexcept
    {
        uint64_t j = write + size - 1 - k;
        if (j >= size)
            j -= size;
        return data[j];
    }

    // Linear read, d clamped to [0, size - 2]: d = 0 is the most recent push.
    double readLinear (double d) const noexcept
    {
        const double longest = static_cast<double> (size - 2);
        if (! (d > 0.0))
            d = 0.0;
        else if (d > longest)
            d = longest;
        const uint64_t j = static_cast<uint64_t> (d);
        const double phi = d - static_cast<double> (j);
        const double y1 = behind (j);
        const double y2 = behind (j + 1);
        return y1 + (y2 - y1) * phi;
    }

    double readCubic (double d) const noexcept
    {
        uint64_t i = 1;
        double t = 0.0;
        const double longest = static_cast<double> (size - 3);
        if (! (d >= 1.0))
        {
            i = 1;
            t = 0.0;
        }
        else
        {
            if (d > longest)
                d = longest;
            i = static_cast<uint64_t> (d);
            t = d - static_cast<double> (i);
        }

        const uint64_t b = write + size;
        const double y0 = at (b - i);
        const double y1 = at (b - 1 - i);
        const double y2 = at (b - 2 - i);
        const double y3 = at (b - 3 - i);

        const double c1 = 0.5 * (y2 - y0);
        const double c2 = y0 - 2.5 * y1 + 2.0 * y2 - 0.5 * y3;
        const double c3 = 0.5 * (y3 - y0) + 1.5 * (y1 - y2);
        return y1 + t * (c1 + t * (c2 + t * c3));
    }

private:
    // An index in [0, 2 size) reduced once.
    float at (uint64_t j) const noexcept { return data[j >= size ? j - size : j]; }
};
