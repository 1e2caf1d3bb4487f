#pragma once

// KelPeakDetector: a true-peak estimate of one channel from 4x interpolation, as KelLimit
// measures it.
//
//   a_p = sum_k A[p][k] x[m-63+k]   (p = 1, 2, 3: the signal p/4 after x[m-32]; 64 taps,
//                                    A = sinc times a Kaiser window, beta 8, each phase
//                                    normalised to sum 1)
//   b_p = sum_l B[p][l] x[m-41+l]   (the same instants from 20 taps)
//   P   = max(0, parabola vertices over h, u, a1, a2, a3, v around u, a1, a2, a3,
//             |1.000636565089112 u|, |b1|, |b2|, |b3|),  u = x[m-32], v = x[m-31]
//
// h is the previous sample's a3, so the six points lie a quarter sample apart. The
// estimate concerns the instants between x[m-32] and x[m-31]; next() returns the larger
// of this sample's and the previous sample's P.

#include "SC_Types.h"

struct KelPeakDetector
{
    static constexpr int kLength = 64; // samples held
    static constexpr int kLongTaps = 64;
    static constexpr int kShortTaps = 20;
    static constexpr int kPhases = 3;

    float history[2 * kLength]; // the last 64 inputs twice, so any 64 in a row are contiguous
    int32 index;                // slot of the next write, 0..63
    double lastPhase;           // the previous sample's third long-table value
    double lastPeak;            // the previous sample's peak estimate

    void clear() noexcept;

    // Takes a (finite) input sample and returns max(P, previous P).
    double next (float x) noexcept;

    // The interpolation tables: long (A) and short (B), by phase 1..3 at index 0..2.
    static const double (&longTable())[kPhases][kLongTaps];
    static const double (&shortTable())[kPhases][kShortTaps];
};
