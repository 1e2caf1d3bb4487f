/*
 * Builds the wavetable set that KelWave reads. KelWave_spectrum fills a sine-series spectrum for
 * one wave index, chosen by bank, from sparse lists, per-harmonic formulas, shapes integrated
 * numerically, formant peaks or folded FM sidebands. KelWave_buildTables then synthesises every
 * band-limited level of each wave from one shared odd-symmetric sine table, applying the sigma
 * factor to the first levels. It scales all of a wave's levels by a single gain taken from level
 * 0, caps each level's peak on its own, and rounds the samples to int16.
 */
#include "KelWaveTableBuilder.h"

#include "KelMath.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <utility>

namespace
{
constexpr int kSigmaLevels = 5;                    // levels 0 to 4 are smoothed by the sigma factor
constexpr double kTargetRms = 0.57735026918962576; // 1 / sqrt(3), a full-scale sawtooth's RMS
constexpr double kMaxLevel0Peak = 0.96;
constexpr double kMaxPeak = 0.995;

void clear (KelWaveSpectrum& b)
{
    std::fill (std::begin (b), std::end (b), 0.0);
}

void setSparse (KelWaveSpectrum& b, std::initializer_list<std::pair<int, double>> partials)
{
    clear (b);
    // Each n must index the spectrum; a repeated n keeps the last amplitude given.
    for (const auto& [n, amplitude] : partials)
        b[n] = amplitude;
}

void setEach (KelWaveSpectrum& b, const std::function<double (int)>& amplitude)
{
    clear (b);
    for (int n = 1; n <= kKelWaveMaxHarmonic; ++n)
        b[n] = amplitude (n);
}

// Sine series of an odd periodic shape given on (0, 0.5]; the other half mirrors it.
void setFromShape (KelWaveSpectrum& b, const std::function<double (double)>& halfShape)
{
    // For a shape that is odd and mirrored about 0.5, the integrand f(t) sin(2 pi n t) is
    // symmetric about 0.5. So b_n = 2 times the integral over the full period, which equals 4
    // times the integral over (0, 0.5].
    constexpr int kSteps = 16384; // midpoint rule over the half period
    clear (b);
    for (int n = 1; n <= kKelWaveMaxHarmonic; ++n)
    {
        double sum = 0.0;
        for (int i = 0; i < kSteps; ++i)
        {
            // Midpoints of 16384 equal steps of width 0.5 / 16384; i = 0 gives t = 0.5 / 32768.
            const double t = (i + 0.5) * (0.5 / kSteps);
            sum += halfShape (t) * std::sin (kKelTwoPi * n * t);
        }
        // The sum times the step width is the midpoint integral, and the factor 4 completes b_n.
        b[n] = 4.0 * sum * (0.5 / kSteps);
    }
}

// A piecewise-linear shape through (0, y0), (t1, y1), (0.5, y2).
std::function<double (double)> kinked (double y0, double t1, double y1, double y2)
{
    // The second segment runs from t1 to 0.5. For kinked (1.0, 0.3, 0.15, 0.0), t = 0.15 gives 1 -
    // 0.85 * 0.5 = 0.575.
    return [=] (double t) { return t < t1 ? y0 + (y1 - y0) * t / t1 : y1 + (y2 - y1) * (t - t1) / (0.5 - t1); };
}

// Odd pulse pair: +1 for |t - centre| < width / 2 and its negative mirror.
void setPulsePair (KelWaveSpectrum& b, double centre, double width)
{
    // b_n = 4 / (pi n) sin(2 pi n centre) sin(pi n width). With centre 0.25, even n give sin(pi n)
    // = 0, so wave 4 has only odd harmonics.
    setEach (b, [=] (int n)
             { return 4.0 / (kKelPi * n) * std::sin (kKelTwoPi * n * centre) * std::sin (kKelPi * n * width); });
}

// Formant-like spectrum: a weak 1/n floor plus Gaussian peaks at the given harmonics.
void setFormants (KelWaveSpectrum& b, std::initializer_list<std::pair<double, double>> peaks, double bandwidth)
{
    setEach (b,
             [&] (int n)
             {
                 // Example for wave 8 (peak 2, height 1, bandwidth 0.8): n = 2 gives 0.15 + 1 =
                 // 1.15. For n = 3, x = 1.25, which gives 0.1 + 0.458 = 0.558.
                 double a = 0.3 / n;
                 for (const auto& [centre, height] : peaks)
                 {
                     const double x = (n - centre) / bandwidth;
                     a += height * std::exp (-0.5 * x * x);
                 }
                 return a;
             });
}

// sin(c x + I sin x) folded onto the harmonics: sideband c + k gets J_k(I); negative
// harmonics fold back with their sign reversed.
void setFm (KelWaveSpectrum& b, std::initializer_list<std::pair<int, double>> carriers, double index)
{
    clear (b);
    for (const auto& [carrier, level] : carriers)
        for (int k = -carrier - kKelWaveMaxHarmonic; k <= kKelWaveMaxHarmonic; ++k)
        {
            const int n = carrier + k;
            // J of a negative order equals (-1)^k J of the positive order, hence the sign flip
            // only for odd negative k.
            const double j = std::cyl_bessel_j (std::abs (k), index) * ((k < 0 && (k & 1)) ? -1.0 : 1.0);
            // n == 0 is DC and is dropped. A negative n folds onto -n subtracted, since sin(-x) =
            // -sin(x).
            if (n > 0 && n <= kKelWaveMaxHarmonic)
                b[n] += level * j;
            else if (n < 0 && -n <= kKelWaveMaxHarmonic)
                b[-n] -= level * j;
        }
}

// sin(2 pi m / 256) with exact odd symmetry, so every table is exactly odd-symmetric.
struct SineTable
{
    double value[kKelWaveLength];

    SineTable()
    {
        // Only the first quarter wave calls std::sin; the other three quarters are set by
        // mirroring and negation, which assumes a length divisible by 4.
        constexpr int kQuarter = kKelWaveLength / 4;
        for (int m = 0; m <= kQuarter; ++m)
        {
            const double s = std::sin (kKelTwoPi * m / kKelWaveLength);
            value[m] = s;
            value[2 * kQuarter - m] = s;
            value[(2 * kQuarter + m) % kKelWaveLength] = -s;
            value[(4 * kQuarter - m) % kKelWaveLength] = -s;
        }
        // Forces exact zeros at phase 0 and the half period, where std::sin would leave rounding
        // residue.
        value[0] = value[2 * kQuarter] = 0.0;
    }
};

void synthesise (const KelWaveSpectrum& b, int harmonics, bool sigma, const SineTable& sine,
                 double (&out)[kKelWaveLength])
{
    std::fill (std::begin (out), std::end (out), 0.0);
    for (int n = 1; n <= harmonics; ++n)
    {
        double a = b[n];
        if (sigma)
        {
            // The sigma factor is sinc(pi n / (H + 1)) and tapers the top harmonics. With H = 3, n
            // = 1 keeps 0.900 and n = 3 keeps 0.300.
            const double x = kKelPi * n / (harmonics + 1);
            a *= std::sin (x) / x;
        }
        // Zero amplitudes skip the whole table pass, which matters for sparse spectra.
        if (a == 0.0)
            continue;
        for (int t = 0; t < kKelWaveLength; ++t)
            out[t] += a * sine.value[(n * t) % kKelWaveLength];
    }
}

double peakOf (const double (&s)[kKelWaveLength])
{
    double peak = 0.0;
    for (const double x : s)
        peak = std::max (peak, std::abs (x));
    return peak;
}

double rmsOf (const double (&s)[kKelWaveLength])
{
    double sum = 0.0;
    for (const double x : s)
        sum += x * x;
    return std::sqrt (sum / kKelWaveLength);
}
} // namespace

void KelWave_spectrum (int wave, KelWaveSpectrum& b)
{
    switch (wave)
    {
        // Bank 0: basic shapes.
        case 0:
            setSparse (b, {{1, 1.0}});
            break;
        case 1: // a slightly curved triangle
            setEach (b,
                     [] (int n)
                     {
                         // Even harmonics get a small 0.03 / n^2. Odd ones alternate in sign: n =
                         // 1 is positive, 3 negative, 5 positive.
                         if (n % 2 == 0)
                             return 0.03 / (n * n);
                         return ((n / 2) % 2 == 0 ? 1.0 : -1.0) / std::pow (n, 1.9);
                     });
            break;
        case 2: // a rounded square
            setEach (b, [] (int n) { return n % 2 == 1 ? std::exp (-0.5 * (n / 6.5) * (n / 6.5)) / n : 0.0; });
            break;
        case 3:
            setEach (b, [] (int n) { return 1.0 / n; });
            break;
        case 4:
            setPulsePair (b, 0.25, 0.12);
            break;
        case 5:
            setPulsePair (b, 0.1, 0.06);
            break;
        case 6:
            setFromShape (b, kinked (1.0, 0.3, 0.15, 0.0));
            break;
        case 7:
            setFromShape (b, kinked (1.0, 0.06, 0.45, 0.0));
            break;

        // Bank 1: formants whose strongest harmonic moves up, then two-peaked spectra.
        case 8:
            setFormants (b, {{2.0, 1.0}}, 0.8);
            break;
        case 9:
            setFormants (b, {{3.0, 1.0}}, 1.0);
            break;
        case 10:
            setFormants (b, {{4.0, 1.0}}, 1.2);
            break;
        case 11:
            setFormants (b, {{5.0, 1.0}}, 1.4);
            break;
        case 12:
            setFormants (b, {{2.0, 1.0}, {6.0, 0.7}}, 1.0);
            break;
        case 13:
            setFormants (b, {{3.0, 1.0}, {8.0, 0.75}}, 1.2);
            break;
        case 14:
            setFormants (b, {{4.0, 1.0}, {11.0, 0.8}}, 1.5);
            break;
        case 15:
            setFormants (b, {{5.0, 1.0}, {14.0, 0.85}}, 1.8);
            break;

        // Bank 2: additive, mostly sparse harmonic sets.
        case 16:
            setSparse (b, {{1, 1.0}, {2, 0.65}, {3, 0.35}, {4, 0.2}});
            break;
        case 17:
            setSparse (b, {{1, 1.0}, {2, 0.8}, {3, 0.6}, {4, 0.5}, {6, 0.35}, {8, 0.3}, {12, 0.18}});
            break;
        case 18:
            setSparse (b, {{1, 1.0}, {2, 0.32}, {3, 0.18}, {5, 0.12}, {7, 0.22}, {11, 0.14}, {14, 0.16}});
            break;
        case 19:
            setSparse (b, {{1, 1.0}, {2, 0.4}, {3, 0.55}, {5, 0.38}, {7, 0.3}, {9, 0.22}, {13, 0.2}, {17, 0.14}});
            break;
        case 20:
            setSparse (b, {{1, 0.85}, {2, 0.25}, {4, 0.65}, {7, 0.5}, {10, 0.38}, {13, 0.3}, {19, 0.22}, {25, 0.15}});
            break;
        case 21:
            setEach (b, [] (int n) { return std::pow (n, -0.9) * (0.6 + 0.4 * std::cos (0.9 * n)); });
            break;
        case 22:
        {
            clear (b);
            for (const int n : {1, 2, 3, 4, 6, 8, 9, 12, 16, 18, 24, 32})
                b[n] = std::pow (n, -0.58);
            break;
        }
        case 23:
            setEach (b,
                     [] (int n) {
                         return (n % 2 == 0 ? -1.0 : 1.0) * std::pow (n, -1.1) +
                                0.25 * std::pow (n, -0.6) * std::sin (0.37 * n);
                     });
            break;

        // Bank 3: smooth few-harmonic shapes turning into FM-like spectra.
        case 24:
            setSparse (b, {{1, 1.0}, {2, 0.059}, {3, 0.054}});
            break;
        case 25:
            setSparse (b, {{1, 1.0}, {2, 0.22}, {3, 0.16}, {4, 0.05}, {5, 0.03}});
            break;
        case 26:
            setFm (b, {{3, 1.0}}, 0.9);
            break;
        case 27:
            setFm (b, {{3, 1.0}}, 1.35);
            break;
        case 28:
            setFm (b, {{5, 1.0}}, 1.3);
            break;
        case 29:
            setFm (b, {{7, 1.0}}, 1.4);
            break;
        case 30:
            setFm (b, {{9, 1.0}}, 1.4);
            break;
        case 31:
            setFm (b, {{5, 1.0}, {11, 0.92}}, 1.0);
            break;
        // An index outside the 32 waves gives an all-zero spectrum.
        default:
            clear (b);
            break;
    }
    // The DC slot is zeroed whatever the case wrote; synthesise starts from harmonic 1 in any
    // case.
    b[0] = 0.0;
}

void KelWave_buildTables (KelWaveTableSet& tables)
{
    const SineTable sine;
    for (int wave = 0; wave < kKelWaveCount; ++wave)
    {
        KelWaveSpectrum b;
        KelWave_spectrum (wave, b);

        double levels[kKelWaveLevels][kKelWaveLength];
        for (int k = 0; k < kKelWaveLevels; ++k)
            synthesise (b, kKelWaveHarmonics[k], k < kSigmaLevels, sine, levels[k]);

        // One gain for every level keeps the levels' relative loudness, so switching levels does
        // not jump in volume. The gain is the smaller of the RMS target and the level-0 peak cap.
        // A sine has RMS 0.7071 and peak 1, giving min(0.8165, 0.96) = 0.8165.
        const double gain = std::min (kTargetRms / rmsOf (levels[0]), kMaxLevel0Peak / peakOf (levels[0]));
        for (int k = 0; k < kKelWaveLevels; ++k)
        {
            const double peak = peakOf (levels[k]);
            // A level whose scaled peak would pass 0.995 gets its own gain. With gain 0.96 and a
            // peak of 1.05, 1.008 exceeds the cap, so that level uses 0.995 / 1.05 = 0.9476.
            const double levelGain = gain * peak > kMaxPeak ? kMaxPeak / peak : gain;
            for (int t = 0; t < kKelWaveLength; ++t)
                tables.samples[wave][k][t] =
                    static_cast<std::int16_t> (std::lround (kKelWaveSampleScale * levelGain * levels[k][t]));
        }
    }
}
