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

// The guard's watch starts afresh: nothing held, no window under way.
void resetGuard (KelSvf* unit) noexcept
{
    unit->ringGuard = false;
    unit->windowInput = 0.0;
    unit->windowPeak = 0.0;
    unit->ringEnergy = 0.0;
    unit->spanEnergy = 0.0;
    unit->windowSamples = 0;
    unit->quietWindows = 0;
}

void clearLinearStates (KelSvf* unit) noexcept
{
    unit->ic1 = unit->ic2 = unit->lastHigh = unit->lastBand = 0.0;
    resetGuard (unit);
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

constexpr int32 kGuardWindow = 256;    // samples per window of the ring guard
constexpr int32 kGuardWindows = 8;     // quiet windows per span
constexpr double kQuietShare = 0.01;   // input at most this share of the ring counts as quiet
constexpr double kRingFloor = 1.0;     // rings below full scale are left alone
constexpr double kRingHeld = 0.999;    // the share of its energy a self-sustained ring keeps
constexpr double kGuardSilence = 1e-8; // ic1^2 + ic2^2 below which the separate factors return

// The ring guard's watch, after each sample of modes 0 to 4 (see KelSvf.h). Without input
// the integrators' energy falls in every stable setting (under one common factor it can
// only fall), so the largest energy of a span of quiet windows falls from span to span; a
// ring above full scale whose largest energy holds from one span to the next sustains
// itself. The largest, not the last, value is compared, as a ring's energy swings slowly.
void watchForRing (KelSvf* unit, double x, double band, double low, double high) noexcept
{
    const double energy = unit->ic1 * unit->ic1 + unit->ic2 * unit->ic2;
    if (unit->ringGuard)
    {
        if (energy < kGuardSilence)
            resetGuard (unit);
        return;
    }
    unit->windowInput = std::max (unit->windowInput, std::abs (x));
    unit->windowPeak = std::max ({unit->windowPeak, std::abs (band), std::abs (low), std::abs (high)});
    unit->spanEnergy = std::max (unit->spanEnergy, energy);
    if (++unit->windowSamples < kGuardWindow)
        return;
    const bool quietRing = unit->windowInput <= kQuietShare * unit->windowPeak && unit->windowPeak > kRingFloor;
    unit->windowInput = 0.0;
    unit->windowPeak = 0.0;
    unit->windowSamples = 0;
    if (!quietRing)
    {
        unit->quietWindows = 0;
        unit->ringEnergy = unit->spanEnergy = 0.0;
        return;
    }
    if (++unit->quietWindows < kGuardWindows)
        return;
    unit->ringGuard = unit->ringEnergy > 0.0 && unit->spanEnergy >= kRingHeld * unit->ringEnergy;
    unit->ringEnergy = unit->spanEnergy;
    unit->spanEnergy = 0.0;
    unit->quietWindows = 0;
}

// One sample of modes 0 to 4; returns false when the integrators became non-finite.
bool linearSample (KelSvf* unit, double x, double r, double d, int mode, double& out) noexcept
{
    const double k = 2.0 - 1.98 * r;
    // Drive softens each integrator by tanh(z)/z of the previous high or band value; while
    // the ring guard holds, both by the geometric mean of the two factors.
    double g1 = unit->g, g2 = unit->g;
    if (d > 0.0)
    {
        const double h1 = softening (d * unit->lastHigh), h2 = softening (d * unit->lastBand);
        if (unit->ringGuard)
        {
            const double h = std::sqrt (h1 * h2);
            g1 *= h;
            g2 *= h;
        }
        else
        {
            g1 *= h1;
            g2 *= h2;
        }
    }
    const double band = ((x - unit->ic2) * g1 + unit->ic1) / ((g2 + k) * g1 + 1.0);
    const double low = g2 * band + unit->ic2;
    const double high = x - k * band - low;
    unit->ic1 = kelFlush (2.0 * band - unit->ic1);
    unit->ic2 = kelFlush (2.0 * low - unit->ic2);
    unit->lastHigh = high;
    unit->lastBand = band;
    watchForRing (unit, x, band, low, high);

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
    return kelIsFinite (unit->ic1) && kelIsFinite (unit->ic2) && kelIsFinite (out);
}

// One sample of modes 5 and 6; returns false when a state or the output became non-finite.
bool nonlinearSample (KelSvf* unit, double x, double r, double d, int mode, double& out) noexcept
{
    // A NaN drive stays NaN here and ends in the reset.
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
