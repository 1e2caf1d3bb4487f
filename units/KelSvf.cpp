#include "KelSvf.h"

#include "KelMath.h"
#include "KelUnitFrame.h"

#include "SC_Rate.h"

#include <algorithm>

namespace
{
constexpr double kFallbackRate = 48000.0;
constexpr double kMinCutoff = 5.0;
constexpr double kMaxCutoffShare = 0.49; // of the rate
constexpr double kNaNCutoff = 1000.0;
constexpr double kMaxDrive = 16.0;
constexpr int kLastMode = 6;
constexpr int kFirstNonlinearMode = 5;
constexpr double kDcBlockerHz = 8.0;
constexpr double kFeedbackBias = 0.14; // moves the resonance saturator off its centre

// tanh(|z|) / |z|: the factor by which the drive softens an integrator gain.
double softening (double z) noexcept
{
    const double a = std::abs (z);
    if (a < 1e-4)
        return 1.0 - z * z / 3.0;
    return std::tanh (a) / a;
}

void clearLinearStates (KelSvf* unit) noexcept
{
    unit->ic1 = unit->ic2 = unit->lastHigh = unit->lastBand = 0.0;
    unit->freeIc1 = unit->freeIc2 = unit->freeLevel = 0.0;
}

void resetState (KelSvf* unit) noexcept
{
    clearLinearStates (unit);
    unit->s1 = unit->s2 = unit->feedback = 0.0;
    unit->dcIn = unit->dcOut = 0.0;
    unit->nonlinearMode = false;
    unit->cachedCutoff = -1.0;
}

double clampCutoff (float input, double sr) noexcept
{
    const double top = kMaxCutoffShare * sr;
    if (std::isnan (input))
        return std::min (kNaNCutoff, top);
    return std::min (std::max<double> (input, kMinCutoff), top);
}

int modeOf (float input) noexcept
{
    if (std::isnan (input))
        return 0;
    return static_cast<int> (kelClamp (std::floor (static_cast<double> (input) + 0.5), 0.0, kLastMode));
}

// The bound of the driven filter (see KelSvf.h), chosen by measurement: over a grid of
// stable settings (cutoffs 20 Hz to 0.45 of the rate, resonance up to 0.95, drive 0.5 to
// 16, saws, steps and impulses held and released; above 10 kHz at resonance 0.9 and more
// only where the formulas themselves stay near the undriven filter's scale) it never acts,
// while high-resonance settings up to 0.49 of the rate stay within four times the
// undriven filter's peak; a larger share would leave too little of that margin.
constexpr double kBoundShare = 6.0;        // of the undriven filter's held level
constexpr double kBoundFloor = 1e-6;       // so that a silent undriven filter leaves faint rings alone
constexpr double kLevelReleaseSeconds = 0.5;

struct SvfValues
{
    double band, low, high;
};

// The trapezoidal state-variable step from integrator states s1, s2 with gains g1, g2.
SvfValues svfStep (double x, double s1, double s2, double g1, double g2, double k) noexcept
{
    const double band = ((x - s2) * g1 + s1) / ((g2 + k) * g1 + 1.0);
    const double low = g2 * band + s2;
    return {band, low, x - k * band - low};
}

double levelOf (const SvfValues& v) noexcept
{
    return v.band * v.band + v.low * v.low + v.high * v.high;
}

// The largest share s in [0, 1] of the driven integrators whose step carries at most
// `limit`. The step's values are affine in s (the input part stays), so their level is a
// quadratic a s^2 + b s + c; when even s = 0 carries more, the s of least level.
double boundShare (double x, double ic1, double ic2, double g1, double g2, double k, double limit) noexcept
{
    const double d = (g2 + k) * g1 + 1.0;
    const double band0 = g1 * x / d, band1 = (ic1 - g1 * ic2) / d;
    const double low0 = g2 * band0, low1 = g2 * band1 + ic2;
    const double high0 = x - k * band0 - low0, high1 = -k * band1 - low1;
    const double a = band1 * band1 + low1 * low1 + high1 * high1;
    const double b = 2.0 * (band0 * band1 + low0 * low1 + high0 * high1);
    const double c = band0 * band0 + low0 * low0 + high0 * high0 - limit;
    if (!(a > 0.0))
        return 1.0;
    const double disc = b * b - 4.0 * a * c;
    const double s = disc >= 0.0 ? (-b + std::sqrt (disc)) / (2.0 * a) : -b / (2.0 * a);
    return kelClamp (s, 0.0, 1.0);
}

// One sample of modes 0 to 4; returns false when the integrators became non-finite.
bool linearSample (KelSvf* unit, double x, double r, double d, int mode, double& out) noexcept
{
    const double k = 2.0 - 1.98 * r;
    const double g = unit->g;

    // The undriven filter on the same input, and its level held with a release.
    const SvfValues free = svfStep (x, unit->freeIc1, unit->freeIc2, g, g, k);
    unit->freeIc1 = kelFlush (2.0 * free.band - unit->freeIc1);
    unit->freeIc2 = kelFlush (2.0 * free.low - unit->freeIc2);
    unit->freeLevel = kelFlush (std::max (levelOf (free), unit->freeLevel * unit->levelRelease));

    // Drive softens each integrator by tanh(z)/z of the previous high or band value.
    double g1 = g, g2 = g;
    if (d > 0.0)
    {
        g1 *= softening (d * unit->lastHigh);
        g2 *= softening (d * unit->lastBand);
    }
    SvfValues v = svfStep (x, unit->ic1, unit->ic2, g1, g2, k);
    if (d > 0.0)
    {
        const double limit = kBoundShare * unit->freeLevel + kBoundFloor;
        if (levelOf (v) > limit)
        {
            const double share = boundShare (x, unit->ic1, unit->ic2, g1, g2, k, limit);
            unit->ic1 *= share;
            unit->ic2 *= share;
            v = svfStep (x, unit->ic1, unit->ic2, g1, g2, k);
        }
    }
    const double band = v.band, low = v.low, high = v.high;
    unit->ic1 = kelFlush (2.0 * band - unit->ic1);
    unit->ic2 = kelFlush (2.0 * low - unit->ic2);
    unit->lastHigh = high;
    unit->lastBand = band;

    switch (mode)
    {
        case 0:
            out = low;
            break;
        case 1:
            out = k * band;
            break;
        case 2:
            out = high;
            break;
        case 3:
            out = x - k * band;
            break;
        default:
            out = low - high;
            break;
    }
    return kelIsFinite (unit->ic1) && kelIsFinite (unit->ic2) && kelIsFinite (unit->freeIc1) &&
           kelIsFinite (unit->freeIc2) && kelIsFinite (out);
}

// One sample of modes 5 and 6; returns false when a state or the output became non-finite.
bool nonlinearSample (KelSvf* unit, double x, double r, double d, int mode, double& out) noexcept
{
    // fmin and fmax rather than branches: a branch to a constant drive lets the compiler
    // fold tanh(0.14 p) on that path, one unit in the last place off the library's value.
    // A NaN drive stays NaN and ends in the reset.
    const double p = std::isnan (d) ? d : 1.0 + std::fmin (std::fmax (d, 0.0), kMaxDrive) / 4.0;
    const double rr = kelClamp (1.98 * r, 0.0, 1.98);
    const double u = (kelIsFinite (x) ? x : 0.0) +
                     (std::tanh ((rr * unit->feedback + kFeedbackBias) * p) - std::tanh (kFeedbackBias * p)) / p;

    const double G = unit->g / (1.0 + unit->g);
    double v = (u - unit->s1) * G;
    const double y1 = v + unit->s1;
    unit->s1 = kelFlush (y1 + v);

    double y2;
    if (mode == kFirstNonlinearMode)
    {
        v = (y1 - unit->s2) * G;
        y2 = v + unit->s2;
        unit->s2 = kelFlush (y2 + v);
        unit->feedback = kelFlush (y1 - y2);
        out = kelFlush (unit->dcCoef * unit->dcOut + (y2 - unit->dcIn));
        unit->dcIn = kelFlush (y2);
        unit->dcOut = out;
    }
    else
    {
        const double h1 = u - y1;
        v = (h1 - unit->s2) * G;
        y2 = v + unit->s2;
        unit->s2 = kelFlush (y2 + v);
        unit->feedback = kelFlush (y2);
        out = h1 - y2;
    }
    return kelIsFinite (unit->s1) && kelIsFinite (unit->s2) && kelIsFinite (y2) && kelIsFinite (out);
}
} // namespace

void KelSvf_Ctor (KelSvf* unit)
{
    if (!kelCheckWiring (unit, "KelSvf", 5, 1))
        return;
    const double rate = unit->mRate->mSampleRate;
    unit->sampleRate = rate > 1.0 ? rate : kFallbackRate;
    resetState (unit);
    unit->g = 0.0;
    unit->dcCoef = 1.0 - kKelTwoPi * kDcBlockerHz / unit->sampleRate;
    unit->levelRelease = std::exp (-1.0 / (kLevelReleaseSeconds * unit->sampleRate));
    kelFinishConstruction (unit, unit->params, &KelSvf_next);
}

void KelSvf_next (KelSvf* unit, int numSamples)
{
    kelBeginBlock (unit->params, unit, numSamples);
    float* out = unit->mOutBuf[0];
    const double sr = unit->sampleRate;

    for (int i = 0; i < numSamples; ++i)
    {
        const double x = unit->params[0].at (i);
        const double fc = clampCutoff (unit->params[1].at (i), sr);
        const double r = kelClamp (unit->params[2].at (i), 0.0, 1.0);
        const int mode = modeOf (unit->params[3].at (i));
        const double d = kelClamp (unit->params[4].at (i), 0.0, kMaxDrive);

        if (fc != unit->cachedCutoff)
        {
            unit->g = std::tan (kKelPi * fc / sr);
            unit->cachedCutoff = fc;
        }

        // Entering the other group starts it from silence; staying keeps its states.
        const bool nonlinear = mode >= kFirstNonlinearMode;
        if (nonlinear != unit->nonlinearMode)
        {
            if (nonlinear)
                unit->s1 = unit->s2 = unit->feedback = unit->dcIn = unit->dcOut = 0.0;
            else
                clearLinearStates (unit);
            unit->nonlinearMode = nonlinear;
        }

        double y = 0.0;
        const bool finite = nonlinear ? nonlinearSample (unit, x, r, unit->params[4].at (i), mode, y)
                                      : linearSample (unit, x, r, std::isnan (d) ? 0.0 : d, mode, y);
        const float written = static_cast<float> (y);
        if (!finite || !kelIsFinite (written))
        {
            resetState (unit);
            out[i] = 0.0f;
        }
        else
        {
            out[i] = written;
        }
    }
}
