/*
 * Builds each cabinet's 128-tap impulse response from a compact description: eight fixed leading
 * taps, a target tap sum, dB levels at eight fixed frequencies, and a peak level and frequency.
 * Those nine points are joined by a monotone cubic in log frequency to form a target curve.
 * Problem turns the free tail taps, scaled by a fixed decay, into weighted residuals for the
 * points, a flat slope at the peak, the curve, the sum, a negative swing at tap 11 and the last
 * tap, plus penalties on size and roughness. levenbergMarquardt minimises them twice, the second
 * pass with the last tap's sign fixed. The largest dB error at the nine points is returned.
 */
#include "KelCabResponseDesigner.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

// Row c is the description KelCab_designResponses turns into response c.
const KelCabCharacter kelCabCharacters[kKelCabCabinets] = {
    {{0.045797294441, 0.13776529583, 0.218324700928, 0.243747809264, 0.206666855089, 0.129409096497, 0.0438786913796,
      -0.0239742149059},
     -0.0695,
     {-5.3, -1.1, -1.3, 1.4, 2.0, -2.8, -15.8, -37.6},
     2.5,
     2600.0},
    {{0.0193897607363, 0.0671077541972, 0.124842006965, 0.167434847308, 0.17904173013, 0.158351920737, 0.115403541444,
      0.0649796223306},
     -0.1657,
     {-6.1, -2.1, -0.5, 1.5, -2.5, -6.4, -23.4, -47.0},
     1.6,
     2100.0},
    {{0.0202345582314, 0.0689780595967, 0.126250103445, 0.168455730828, 0.183389646181, 0.168599759324, 0.128913684965,
      0.0742256834295},
     -0.2728,
     {-5.0, -1.3, -2.0, 1.6, 3.2, -9.7, -25.3, -45.6},
     4.0,
     2650.0},
    {{0.0185445659875, 0.0595702633668, 0.106805081263, 0.144208595982, 0.162087292444, 0.158526059719, 0.137182221606,
      0.10500619441},
     0.2731,
     {-3.6, 0.3, 0.2, -0.7, -4.2, -11.8, -26.7, -46.6},
     1.7,
     1250.0},
};

namespace
{
// The first eight taps come fixed from the description, and only the 120 after them are solved
// for.
constexpr int kHead = 8;
constexpr int kFree = kKelCabTaps - kHead;
constexpr double kTwoPi = 6.283185307179586;
// About 8.686, so 10 log10 of a power is 0.5 kDbPerNeper times its natural log.
constexpr double kDbPerNeper = 20.0 / 2.302585092994046; // dB = kDbPerNeper * ln|H|

constexpr int kFadeFrom = 48; // the tail's scale decays from this tap on
constexpr double kFadeTaps = (kKelCabTaps - 1 - kFadeFrom) / 9.210340371976184; // by 1e-4 at tap 127
// In the second pass the last tap is pulled towards plus or minus this value.
constexpr double kEndMagnitude = 2e-5;
constexpr int kGridPoints = 240;
constexpr double kGridLow = 120.0, kGridHigh = 20000.0;
constexpr double kPointWeight = 100.0;
constexpr double kSlopeWeight = 100.0;
constexpr double kSumWeight = 1e4;
constexpr double kEndWeight = 1e6;
constexpr double kSizeWeight = 3e-2;
constexpr double kSmoothWeight = 3.0;
constexpr double kSlopeStepHz = 1.0;
// Tap 11 is pushed to -0.001 or below; its column among the free taps is 3.
constexpr int kSwingTap = 11;
constexpr double kSwingLevel = -0.001;
constexpr double kSwingWeight = 1e4;
constexpr int kIterations = 400;

using Complex = std::complex<double>;

struct Knot
{
    double x, y; // log f, dB
};

std::vector<Knot> knotsOf (const KelCabCharacter& c)
{
    std::vector<Knot> k;
    for (int i = 0; i < 8; ++i)
        k.push_back ({std::log (kKelCabCharacterHz[i]), c.magnitudeDb[i]});
    k.push_back ({std::log (c.peakHz), c.peakDb});
    // The peak knot is placed in order among the eight fixed frequencies.
    std::sort (k.begin(), k.end(), [] (const Knot& a, const Knot& b) { return a.x < b.x; });
    return k;
}

Complex response (const double* taps, double hz) noexcept
{
    // The transfer function at hz, with taps spaced at the table rate.
    const double w = kTwoPi * hz / kKelCabTableRate;
    Complex sum = 0.0;
    for (int n = 0; n < kKelCabTaps; ++n)
        sum += taps[n] * std::polar (1.0, -w * n);
    return sum;
}

// cos(w n) and sin(w n) of one frequency for every tap, computed once per design.
struct Basis
{
    double hz;
    double c[kKelCabTaps], s[kKelCabTaps];

    explicit Basis (double f) : hz (f)
    {
        const double w = kTwoPi * f / kKelCabTableRate;
        for (int n = 0; n < kKelCabTaps; ++n)
        {
            c[n] = std::cos (w * n);
            s[n] = std::sin (w * n);
        }
    }
};

// dB|H| at a frequency and its gradient over the free taps.
double dbAndGradient (const double* taps, const Basis& b, double* gradient)
{
    double re = 0.0, im = 0.0;
    for (int n = 0; n < kKelCabTaps; ++n)
    {
        re += taps[n] * b.c[n];
        // Accumulates H = sum h e^{-jwn}, so im collects minus the sine terms.
        im -= taps[n] * b.s[n];
    }
    const double power = re * re + im * im;
    for (int j = 0; j < kFree; ++j)
    {
        const int n = kHead + j;
        // d|H|^2 / dh[n] = 2 Re(conj(H) e^{-jwn})
        const double dPower = 2.0 * (re * b.c[n] - im * b.s[n]);
        // d(10 log10 P)/dh = 10 / ln 10 × dP/dh / P, which is 0.5 kDbPerNeper dP/P.
        gradient[j] = 0.5 * kDbPerNeper * dPower / power;
    }
    return 10.0 * std::log10 (power);
}

double envelope (int j) noexcept
{
    const int n = kHead + j;
    if (n <= kFadeFrom)
        return 1.0;
    // Tap 88, for example, is scaled by about 0.0094.
    return std::exp (-(n - kFadeFrom) / kFadeTaps);
}

// Residuals and their Jacobian (row-major, kFree columns) of the fit for tail u.
struct Problem
{
    const KelCabCharacter& c;
    std::vector<Basis> points;  // the eight frequencies, then the peak
    std::vector<Basis> slope;   // the peak frequency plus and minus the step
    std::vector<Basis> grid;    // the target curve's points
    std::vector<double> gridDb; // the target curve there
    double endSign = 0.0;       // sign of tap 127 once chosen; 0 leaves the end free

    explicit Problem (const KelCabCharacter& character) : c (character)
    {
        for (const double f : kKelCabCharacterHz)
            points.emplace_back (f);
        points.emplace_back (c.peakHz);
        slope.emplace_back (c.peakHz + kSlopeStepHz);
        slope.emplace_back (c.peakHz - kSlopeStepHz);
        for (int i = 0; i < kGridPoints; ++i)
        {
            const double f = kGridLow * std::pow (kGridHigh / kGridLow, i / (kGridPoints - 1.0));
            grid.emplace_back (f);
            gridDb.push_back (KelCab_targetDb (c, f));
        }
    }

    void taps (const std::vector<double>& u, double* h) const
    {
        // Tail taps are envelope × u, so the optimiser works in u and each gradient is multiplied
        // by the same envelope in addRow.
        std::copy (c.head, c.head + kHead, h);
        for (int j = 0; j < kFree; ++j)
            h[kHead + j] = envelope (j) * u[(size_t) j];
    }

    void evaluate (const std::vector<double>& u, std::vector<double>& r, std::vector<double>& jac) const
    {
        // Rows come in a fixed order and number (491 with 128 taps), which levenbergMarquardt
        // relies on when it sizes the matrix from the first evaluation.
        double h[kKelCabTaps];
        taps (u, h);
        r.clear();
        jac.clear();
        std::vector<double> g (kFree), g2 (kFree);

        auto addRow = [&] (double value, const double* dh, double weight)
        {
            r.push_back (weight * value);
            for (int j = 0; j < kFree; ++j)
                jac.push_back (dh == nullptr ? 0.0 : weight * dh[j] * envelope (j));
        };

        for (int i = 0; i < 9; ++i)
        {
            const double db = dbAndGradient (h, points[(size_t) i], g.data());
            addRow (db - (i < 8 ? c.magnitudeDb[i] : c.peakDb), g.data(), kPointWeight);
        }

        const double up = dbAndGradient (h, slope[0], g.data());
        const double down = dbAndGradient (h, slope[1], g2.data());
        for (int j = 0; j < kFree; ++j)
            g[(size_t) j] = (g[(size_t) j] - g2[(size_t) j]) * 1000.0 / (2.0 * kSlopeStepHz);
        addRow ((up - down) * 1000.0 / (2.0 * kSlopeStepHz), g.data(), kSlopeWeight);

        for (size_t i = 0; i < grid.size(); ++i)
        {
            const double db = dbAndGradient (h, grid[i], g.data());
            addRow (db - gridDb[i], g.data(), 1.0);
        }

        double sum = 0.0;
        for (const double t : h)
            sum += t;
        std::fill (g.begin(), g.end(), 1.0);
        // The tap sum is the response at 0 Hz; each tap's derivative is 1 before the envelope.
        addRow (sum - c.sum, g.data(), kSumWeight);

        // The response swings negative within the first dozen taps: a one-sided residual.
        std::fill (g.begin(), g.end(), 0.0);
        // One-sided: once tap 11 is at or below -0.001, the residual and its gradient are both
        // zero.
        const bool above = h[kSwingTap] > kSwingLevel;
        g[kSwingTap - kHead] = above ? 1.0 : 0.0;
        addRow (above ? h[kSwingTap] - kSwingLevel : 0.0, g.data(), kSwingWeight);

        std::fill (g.begin(), g.end(), 0.0);
        g[kFree - 1] = endSign;
        // With endSign s, the residual vanishes at h = 2e-5 s. With s = 0 the row is all zero.
        addRow (endSign * h[kKelCabTaps - 1] - (endSign == 0.0 ? 0.0 : kEndMagnitude), g.data(), kEndWeight);

        // Size and smoothness act on u itself, not on the taps.
        for (int j = 0; j < kFree; ++j)
        {
            // Identity rows with small weight keep u bounded.
            r.push_back (kSizeWeight * u[(size_t) j]);
            for (int k = 0; k < kFree; ++k)
                jac.push_back (k == j ? kSizeWeight : 0.0);
        }
        for (int j = 1; j + 1 < kFree; ++j)
        {
            // A second difference penalises a jagged tail in u.
            r.push_back (kSmoothWeight * (u[(size_t) j - 1] - 2.0 * u[(size_t) j] + u[(size_t) j + 1]));
            for (int k = 0; k < kFree; ++k)
                jac.push_back (k == j - 1 || k == j + 1 ? kSmoothWeight : (k == j ? -2.0 * kSmoothWeight : 0.0));
        }
    }
};

double costOf (const std::vector<double>& r)
{
    double s = 0.0;
    for (const double v : r)
        s += v * v;
    return s;
}

// Solves (A + mu diag(A)) x = b by Cholesky; A is symmetric positive semi-definite.
bool solve (std::vector<double> a, double mu, std::vector<double> b, std::vector<double>& x)
{
    const int n = kFree;
    for (int i = 0; i < n; ++i)
        a[(size_t) (i * n + i)] *= 1.0 + mu;
    for (int i = 0; i < n; ++i)
    {
        for (int k = 0; k < i; ++k)
            a[(size_t) (i * n + i)] -= a[(size_t) (i * n + k)] * a[(size_t) (i * n + k)];
        // The negated test also rejects a NaN pivot, so any failure to factor returns false.
        if (!(a[(size_t) (i * n + i)] > 0.0))
            return false;
        a[(size_t) (i * n + i)] = std::sqrt (a[(size_t) (i * n + i)]);
        for (int j = i + 1; j < n; ++j)
        {
            double s = a[(size_t) (j * n + i)];
            for (int k = 0; k < i; ++k)
                s -= a[(size_t) (j * n + k)] * a[(size_t) (i * n + k)];
            a[(size_t) (j * n + i)] = s / a[(size_t) (i * n + i)];
        }
    }
    for (int i = 0; i < n; ++i)
    {
        for (int k = 0; k < i; ++k)
            b[(size_t) i] -= a[(size_t) (i * n + k)] * b[(size_t) k];
        b[(size_t) i] /= a[(size_t) (i * n + i)];
    }
    // Back substitution reads L transposed through a[k n + i], since only the lower triangle was
    // written.
    for (int i = n - 1; i >= 0; --i)
    {
        for (int k = i + 1; k < n; ++k)
            b[(size_t) i] -= a[(size_t) (k * n + i)] * b[(size_t) k];
        b[(size_t) i] /= a[(size_t) (i * n + i)];
    }
    x = b;
    return true;
}

void levenbergMarquardt (const Problem& p, std::vector<double>& u, int iterations)
{
    std::vector<double> r, jac, rTrial, jacTrial;
    p.evaluate (u, r, jac);
    double cost = costOf (r);
    double mu = 1e-3;
    const size_t rows = r.size();
    for (int it = 0; it < iterations; ++it)
    {
        // Builds J^T J in a and -J^T r in b, so the solved step descends the cost. Zero Jacobian
        // entries add nothing and are skipped.
        std::vector<double> a ((size_t) (kFree * kFree), 0.0), b ((size_t) kFree, 0.0);
        for (size_t row = 0; row < rows; ++row)
        {
            const double* jr = &jac[row * kFree];
            for (int i = 0; i < kFree; ++i)
            {
                if (jr[i] == 0.0)
                    continue;
                b[(size_t) i] -= jr[i] * r[row];
                for (int k = 0; k < kFree; ++k)
                    a[(size_t) (i * kFree + k)] += jr[i] * jr[k];
            }
        }
        // A trial that fails to solve or to lower the cost raises mu fourfold, giving up to 20
        // tries. Success lowers mu threefold, but not below 1e-12. If every try fails, the next
        // iteration rebuilds the same system and starts from the larger mu.
        for (int attempt = 0; attempt < 20; ++attempt)
        {
            std::vector<double> step;
            std::vector<double> trial = u;
            if (solve (a, mu, b, step))
                for (int i = 0; i < kFree; ++i)
                    trial[(size_t) i] += step[(size_t) i];
            p.evaluate (trial, rTrial, jacTrial);
            const double trialCost = costOf (rTrial);
            if (std::isfinite (trialCost) && trialCost < cost)
            {
                u = trial;
                r.swap (rTrial);
                jac.swap (jacTrial);
                cost = trialCost;
                mu = std::max (mu / 3.0, 1e-12);
                break;
            }
            mu *= 4.0;
        }
    }
}
} // namespace

double KelCab_targetDb (const KelCabCharacter& c, double hz) noexcept
{
    const auto k = knotsOf (c);
    const size_t n = k.size();
    std::vector<double> slope (n - 1), d (n);
    // Slopes between neighbouring knots in dB per unit of log frequency.
    for (size_t i = 0; i + 1 < n; ++i)
        slope[i] = (k[i + 1].y - k[i].y) / (k[i + 1].x - k[i].x);
    d[0] = slope[0];
    d[n - 1] = slope[n - 2];
    for (size_t i = 1; i + 1 < n; ++i)
    {
        // A sign change or flat neighbour gives a zero derivative, so the curve does not overshoot
        // around a local extremum.
        if (slope[i - 1] * slope[i] <= 0.0)
        {
            d[i] = 0.0;
            continue;
        }
        const double h0 = k[i].x - k[i - 1].x, h1 = k[i + 1].x - k[i].x;
        const double w1 = 2.0 * h1 + h0, w2 = h1 + 2.0 * h0;
        // A weighted harmonic mean of the two slopes, the monotone cubic interpolation rule.
        d[i] = (w1 + w2) / (w1 / slope[i - 1] + w2 / slope[i]);
    }

    const double x = std::log (hz);
    if (x >= k[n - 1].x)
        return k[n - 1].y + slope[n - 2] * (x - k[n - 1].x);
    size_t i = 0;
    // Below the first knot i stays 0 and t is negative, so the first segment's cubic is
    // extrapolated.
    while (i + 2 < n && x > k[i + 1].x)
        ++i;
    const double h = k[i + 1].x - k[i].x, t = (x - k[i].x) / h;
    const double t2 = t * t, t3 = t2 * t;
    // Cubic Hermite basis on [0, 1], with the derivatives scaled by the segment width h.
    return (2 * t3 - 3 * t2 + 1) * k[i].y + (t3 - 2 * t2 + t) * h * d[i] + (-2 * t3 + 3 * t2) * k[i + 1].y +
           (t3 - t2) * h * d[i + 1];
}

double KelCab_magnitudeDb (const double* taps, double hz) noexcept
{
    return 10.0 * std::log10 (std::norm (response (taps, hz)));
}

double KelCab_designResponse (const KelCabCharacter& c, double (&taps)[kKelCabTaps])
{
    Problem p (c);

    // Start from a tail that carries the sum: the head's excess spread as a decaying lobe.
    double headSum = 0.0;
    for (const double t : c.head)
        headSum += t;
    double envelopeSum = 0.0;
    for (int j = 0; j < kFree; ++j)
        envelopeSum += envelope (j);
    // A constant u whose enveloped tail sums to c.sum minus the head's sum, so the sum residual
    // starts at zero.
    std::vector<double> u ((size_t) kFree, (c.sum - headSum) / envelopeSum);

    levenbergMarquardt (p, u, kIterations);
    double h[kKelCabTaps];
    p.taps (u, h);
    // The sign comes from the first pass; a last tap of exactly 0 counts as positive.
    p.endSign = h[kKelCabTaps - 1] < 0.0 ? -1.0 : 1.0;
    levenbergMarquardt (p, u, kIterations);
    p.taps (u, taps);

    // Only the nine specified points are checked; the curve and the other constraints are not
    // included.
    double worst = std::abs (KelCab_magnitudeDb (taps, c.peakHz) - c.peakDb);
    for (int i = 0; i < 8; ++i)
        worst = std::max (worst, std::abs (KelCab_magnitudeDb (taps, kKelCabCharacterHz[i]) - c.magnitudeDb[i]));
    return worst;
}

void KelCab_designResponses (KelCabResponseTable& table)
{
    // The per-cabinet errors are not kept.
    for (int c = 0; c < kKelCabCabinets; ++c)
        KelCab_designResponse (kelCabCharacters[c], table[c]);
}
