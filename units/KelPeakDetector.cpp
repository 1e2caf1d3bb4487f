/*
 * Estimates one channel's true peak, sample by sample. Each input is written twice into a
 * 128-float ring, so the latest 64 samples always form one contiguous run. Two interpolation
 * tables each give three in-between values from that run: a 64-tap windowed-sinc table built at
 * static initialisation, and a 20-tap table assembled from fixed coefficients. The result is the
 * largest magnitude among these values, a weighted centre sample and parabola vertices through
 * neighbouring points. The ring, its write index, the previous third long phase and the previous
 * estimate persist between calls; next() reads all of them, so they must be set first, as clear()
 * does.
 */
#include "KelPeakDetector.h"

#include "KelMath.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double kBeta = 8.0;
    constexpr double kHalfWidth = 32.0;
    constexpr double kCentreGain = 1.000636565089112; // u's weight: the peak at a sample instant

    // Modified Bessel function of order 0 by its power series, which converges fast for the
    // window's arguments (at most 8).
    double besselI0 (double x) noexcept
    {
        double sum = 1.0, term = 1.0;
        const double q = 0.25 * x * x;
        // The terms are q^k/(k!)^2, so with x = 8 (q = 16) they rise to about 113.8 at k = 3 and
        // 4, then shrink fast. The relative 1e-18 test ends the loop long before the 64-term cap.
        for (int k = 1; k < 64; ++k)
        {
            term *= q / (static_cast<double> (k) * k);
            sum += term;
            if (term < 1e-18 * sum)
                break;
        }
        return sum;
    }

    struct LongTable
    {
        double taps[KelPeakDetector::kPhases][KelPeakDetector::kLongTaps];

        LongTable() noexcept
        {
            const double i0Beta = besselI0 (kBeta);
            for (int p = 1; p <= KelPeakDetector::kPhases; ++p)
            {
                double sum = 0.0;
                for (int k = 0; k < KelPeakDetector::kLongTaps; ++k)
                {
                    // d is tap k's distance from the instant 31 + p/4. Because p/4 is 0.25, 0.5 or
                    // 0.75, d is never an integer, so the sinc never divides by zero.
                    const double d = k - 31.0 - p / 4.0;
                    const double sinc = std::sin (kKelPi * d) / (kKelPi * d);
                    // |d| is at most 31.75 (k = 0 with p = 3, or k = 63 with p = 1), so r stays
                    // inside (-1, 1). The max with 0 only shields the square root from rounding.
                    const double r = d / kHalfWidth;
                    const double window = besselI0 (kBeta * std::sqrt (std::max (0.0, 1.0 - r * r))) / i0Beta;
                    taps[p - 1][k] = sinc * window;
                    sum += taps[p - 1][k];
                }
                // Normalising each phase to sum 1 makes a constant input read back the same
                // constant at every phase.
                for (double& t : taps[p - 1])
                    t /= sum;
            }
        }
    };

    // Built once when the program starts, never on the audio thread.
    const LongTable longTaps;

    constexpr double kShortPhase1[KelPeakDetector::kShortTaps] = {
        -0.001901667935, 0.004252319067, -0.008026125461, 0.01375395907,  -0.02221988557,
        0.03479525475,   -0.05442549107, 0.08928334853,   -0.173977743,   0.899632571,
        0.2965428196,    -0.1201343502,  0.0689723388,    -0.04342308644, 0.02786691636,
        -0.01757916525,  0.01060509008,  -0.005932051844, 0.002926514109, -0.001130597579
    };
    constexpr double kShortPhase2Half[KelPeakDetector::kShortTaps / 2] = {
        -0.002103167862, 0.005018530923, -0.009790833971, 0.01711515503, -0.02798327701,
        0.0440514841,    -0.06868853499, 0.1105897301,    -0.2018844228, 0.6334760869
    };

    struct ShortTable
    {
        double taps[KelPeakDetector::kPhases][KelPeakDetector::kShortTaps];

        ShortTable() noexcept
        {
            constexpr int n = KelPeakDetector::kShortTaps;
            for (int l = 0; l < n; ++l)
            {
                taps[0][l] = kShortPhase1[l];
                // Phase 2 is symmetric: slots 10 to 19 mirror the stored half, so slot 19 takes
                // kShortPhase2Half[0]. Phase 3 is phase 1 reversed, since its instant mirrors
                // phase 1's about the midpoint.
                taps[1][l] = l < n / 2 ? kShortPhase2Half[l] : kShortPhase2Half[n - 1 - l];
                taps[2][l] = kShortPhase1[n - 1 - l];
            }
        }
    };

    const ShortTable shortTaps;

    // The three phases' dot products in one pass: each sample is widened once, and the
    // three sums, each taken in tap order, run side by side.
    template <int N>
    void dot3 (const double (&taps)[KelPeakDetector::kPhases][N], const float* x, double& p1, double& p2,
               double& p3) noexcept
    {
        double s1 = 0.0, s2 = 0.0, s3 = 0.0;
        for (int k = 0; k < N; ++k)
        {
            const double v = x[k];
            s1 += taps[0][k] * v;
            s2 += taps[1][k] * v;
            s3 += taps[2][k] * v;
        }
        p1 = s1;
        p2 = s2;
        p3 = s3;
    }

    // |centre|, or the parabola's vertex through the three points when the centre is a local
    // maximum of magnitude and the vertex lies within one step of it.
    double candidate (double left, double centre, double right) noexcept
    {
        const double magnitude = std::abs (centre);
        const double s = left - 2.0 * centre + right;
        // s is the second difference and must be nonzero for the vertex. As an example, take left
        // 0.5, centre 1 and right 0.9: s = -0.6 and spread = 0.4. That gives z = 1/3, and the
        // vertex is 1 + 0.16/4.8 ≈ 1.0333.
        if (s != 0.0 && magnitude >= std::abs (left) && magnitude >= std::abs (right))
        {
            const double spread = right - left;
            const double z = -spread / (2.0 * s);
            if (z >= -1.0 && z <= 1.0)
                return std::max (magnitude, std::abs (centre - spread * spread / (8.0 * s)));
        }
        return magnitude;
    }
} // namespace

const double (&KelPeakDetector::longTable())[kPhases][kLongTaps]
{
    return longTaps.taps;
}

const double (&KelPeakDetector::shortTable())[kPhases][kShortTaps]
{
    return shortTaps.taps;
}

// Zeroing both copies of the ring makes the first 63 outputs read a silent past.
void KelPeakDetector::clear() noexcept
{
    for (float& h : history)
        h = 0.0f;
    index = 0;
    lastPhase = 0.0;
    lastPeak = 0.0;
}

double KelPeakDetector::next (float x) noexcept
{
    // After the write to slot index and slot index + 64, the index moves on. If index was 63,
    // slots 63 and 127 get x and index becomes 0, so recent = history[0..63] with the newest
    // sample last.
    history[index] = x;
    history[index + kLength] = x;
    index = index == kLength - 1 ? 0 : index + 1;
    const float* recent = history + index; // x[m-63] .. x[m]

    double a1, a2, a3, b1, b2, b3;
    dot3 (longTaps.taps, recent, a1, a2, a3);
    dot3 (shortTaps.taps, recent + 22, b1, b2, b3); // x[m-41] .. x[m-22]

    // h, the previous call's a3, lies a quarter sample before u. The points h, u, a1, a2, a3, v
    // therefore lie evenly a quarter apart.
    const double u = recent[31], v = recent[32], h = lastPhase;
    // The 0.0 floor keeps the estimate non-negative.
    double peak = std::max ({ 0.0, candidate (h, u, a1), candidate (u, a1, a2), candidate (a1, a2, a3),
                              candidate (a2, a3, v), std::abs (kCentreGain * u) });
    peak = std::max ({ peak, std::abs (b1), std::abs (b2), std::abs (b3) });

    // Saved only after this call's candidates are formed, so the next call sees this call's a3 as
    // its h.
    lastPhase = a3;
    const double contribution = std::max (peak, lastPeak);
    lastPeak = peak;
    return contribution;
}
