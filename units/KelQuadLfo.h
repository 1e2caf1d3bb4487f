#pragma once

// KelQuadLfo: a sine oscillator held as a unit phasor turned by a fixed rotation each sample.
//
//   (c, s) <- (c cos w - s sin w, c sin w + s cos w),  w = 2 pi f / SR;  value = s
//
// Rounding lets |(c, s)| drift slowly away from 1; renormalise() pulls it back and is
// cheap enough to run every block or every 64 samples.

#include "KelMath.h"

#include <cmath>

struct KelQuadLfo
{
    double rotation[2]; // (cos w, sin w): the per-sample turn
    double phasor[2];   // (c, s): the current unit vector

    void setFrequency (double hz, double sampleRate) noexcept
    {
        const double w = kKelTwoPi * hz / sampleRate;
        rotation[0] = std::cos (w);
        rotation[1] = std::sin (w);
    }

    // Start phase in radians.
    void setPhase (double phi) noexcept
    {
        phasor[0] = std::cos (phi);
        phasor[1] = std::sin (phi);
    }

    double value() const noexcept { return phasor[1]; }

    void advance() noexcept
    {
        const double c = phasor[0], s = phasor[1];
        phasor[0] = c * rotation[0] - s * rotation[1];
        phasor[1] = c * rotation[1] + s * rotation[0];
    }

    void renormalise() noexcept
    {
        const double r = std::sqrt (phasor[0] * phasor[0] + phasor[1] * phasor[1]);
        if (r > 0.0)
        {
            phasor[0] /= r;
            phasor[1] /= r;
        }
        else
        {
            phasor[0] = 1.0;
            phasor[1] = 0.0;
        }
    }
};
