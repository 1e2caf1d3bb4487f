/*
 * Compresses a stereo pair by a level taken from a separate stereo key. The key may be
 * high-passed, and its level blends peak and a 10 ms RMS. The level's dB overshoot over the
 * threshold goes through a static curve that yields gain change in dB, never positive. That target
 * is followed by a fast and a slow attack/release envelope, which are blended, given make-up, and
 * applied as linear gain scaled by the mix. Coefficients are recomputed only when their inputs
 * change, and any non-finite result resets the state and outputs silence.
 */
#include "KelDyn.h"

#include "KelMath.h"
#include "KelUnitFrame.h"

#include "SC_Rate.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double kFallbackRate = 48000.0;
constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kMeanSquareTime = 0.01;
constexpr double kFilterOffBelow = 10.0; // key cutoffs at or below this leave the key unfiltered
constexpr double kMaxCutoffShare = 0.45; // of the sample rate
constexpr double kLevelFloor = 1e-6;
// Knees of at most 0.01 dB take the hard-knee branch of the static curve.
constexpr double kHardKneeBelow = 0.01;
// The slow envelope attacks in no less than 45 ms and releases in 4.5 times the release time.
constexpr double kSlowAttackMin = 0.045;
constexpr double kSlowReleaseFactor = 4.5;

enum Input
{
    inLeft,
    inRight,
    keyLeft,
    keyRight,
    threshold,
    ratio,
    knee,
    attack,
    release,
    keyCutoff,
    rmsShare,
    slowWeight,
    makeUp,
    mix
};

double signal (float v) noexcept
{
    return std::isfinite (v) ? v : 0.0;
}

double param (float v, double fallback, double lo, double hi) noexcept
{
    return std::isfinite (v) ? kelClamp (v, lo, hi) : fallback;
}

double coefficient (double seconds, double sr) noexcept
{
    return 1.0 - std::exp (-1.0 / (seconds * sr));
}

void resetState (KelDyn* unit) noexcept
{
    unit->keyL1 = unit->keyL2 = unit->keyR1 = unit->keyR2 = 0.0;
    // A cutoff of -1 never equals a clamped cutoff, so the filter coefficients are recomputed on
    // the next filtered sample.
    unit->cutoff = -1.0;
    unit->g = 0.0;
    unit->a1 = 1.0;
    unit->a2 = 0.0;
    unit->a3 = 0.0;
    unit->meanSquare = 0.0;
    unit->fastEnv = 0.0;
    unit->slowEnv = 0.0;
}

// One trapezoidal state-variable high-pass step (damping sqrt 2) of key sample k.
double highPass (const KelDyn* unit, double k, double& s1, double& s2) noexcept
{
    // u1 is the band-pass and u2 the low-pass of the trapezoidal state-variable filter; the
    // high-pass is the key minus both, with damping √2.
    const double u3 = k - s2;
    const double u1 = unit->a1 * s1 + unit->a2 * u3;
    const double u2 = s2 + unit->a2 * s1 + unit->a3 * u3;
    s1 = kelFlush (2.0 * u1 - s1);
    s2 = kelFlush (2.0 * u2 - s2);
    return k - kSqrt2 * u1 - u2;
}

double follow (double env, double target, double attackCoef, double releaseCoef) noexcept
{
    // Targets are gain changes of 0 dB or less, so a target below the envelope means more
    // reduction and takes the attack coefficient.
    return kelFlush (env + (target - env) * (target < env ? attackCoef : releaseCoef));
}
} // namespace

double KelDyn_staticCurve (double o, double ratio, double knee) noexcept
{
    // s = 1/ratio - 1 is at most 0. With ratio 4 and a hard knee, 12 dB over gives -9 dB.
    const double s = 1.0 / ratio - 1.0;
    if (knee <= kHardKneeBelow)
        return o > 0.0 ? o * s : 0.0;
    const double half = 0.5 * knee;
    if (o <= -half)
        return 0.0;
    if (o >= half)
        return o * s;
    // The quadratic joins both lines. With ratio 4 and a 6 dB knee, o = 0 gives 9·(-0.75)/12 =
    // -0.5625 dB and o = 3 gives -2.25 dB, equal to 3·s.
    return (o + half) * (o + half) * s / (2.0 * knee);
}

double KelDyn_slowAttack (double attack) noexcept
{
    return std::max (attack, kSlowAttackMin);
}

double KelDyn_slowRelease (double release) noexcept
{
    return kelClamp (kSlowReleaseFactor * release, 0.05, 8.0);
}

void KelDyn_Ctor (KelDyn* unit)
{
    if (!kelCheckWiring (unit, "KelDyn", 14, 2))
        return;
    const double rate = unit->mRate->mSampleRate;
    unit->sampleRate = rate > 1.0 ? rate : kFallbackRate;
    unit->msCoef = coefficient (kMeanSquareTime, unit->sampleRate);
    resetState (unit);
    // -1 matches no clamped time, so the envelope coefficients are computed on the first sample.
    unit->coefAttack = unit->coefRelease = -1.0;
    unit->fastAttackCoef = unit->fastReleaseCoef = unit->slowAttackCoef = unit->slowReleaseCoef = 0.0;
    kelFinishConstruction (unit, unit->params, &KelDyn_next);
}

void KelDyn_next (KelDyn* unit, int numSamples)
{
    kelBeginBlock (unit->params, unit, numSamples);
    float* outL = unit->mOutBuf[0];
    float* outR = unit->mOutBuf[1];
    const double sr = unit->sampleRate;
    const KelParam* p = unit->params;

    for (int i = 0; i < numSamples; ++i)
    {
        const double xL = signal (p[inLeft].at (i));
        const double xR = signal (p[inRight].at (i));
        double kL = signal (p[keyLeft].at (i));
        double kR = signal (p[keyRight].at (i));
        const double thresholdDb = param (p[threshold].at (i), -18.0, -60.0, 0.0);
        const double ratioValue = param (p[ratio].at (i), 4.0, 1.0, 20.0);
        const double kneeDb = param (p[knee].at (i), 6.0, 0.0, 24.0);
        const double attackTime = param (p[attack].at (i), 0.005, 0.0001, 0.5);
        const double releaseTime = param (p[release].at (i), 0.12, 0.005, 5.0);
        const double cutoff = param (p[keyCutoff].at (i), 0.0, 0.0, 500.0);
        const double share = param (p[rmsShare].at (i), 0.3, 0.0, 1.0);
        const double weight = param (p[slowWeight].at (i), 0.5, 0.0, 1.0);
        const double makeUpDb = param (p[makeUp].at (i), 0.0, 0.0, 24.0);
        const double mixValue = param (p[mix].at (i), 1.0, 0.0, 1.0);

        if (cutoff > kFilterOffBelow)
        {
            if (cutoff != unit->cutoff)
            {
                unit->cutoff = cutoff;
                const double fc = std::min (cutoff, kMaxCutoffShare * sr);
                // Prewarped so the analogue cutoff lands at fc; the cap at 0.45·SR keeps tan
                // finite.
                unit->g = std::tan (kKelPi * fc / sr);
                unit->a1 = 1.0 / (1.0 + unit->g * (unit->g + kSqrt2));
                unit->a2 = unit->g * unit->a1;
                unit->a3 = unit->g * unit->a2;
            }
            kL = highPass (unit, kL, unit->keyL1, unit->keyL2);
            kR = highPass (unit, kR, unit->keyR1, unit->keyR2);
        }

        const double peak = std::max (std::abs (kL), std::abs (kR));
        // The mean square of both channels, averaged, through a 10 ms one-pole.
        unit->meanSquare += (0.5 * (kL * kL + kR * kR) - unit->meanSquare) * unit->msCoef;
        double rms = 0.0;
        // Tiny or negative values are set to 0 so the square root is never taken of them.
        if (std::abs (unit->meanSquare) < kKelFlushLevel)
            unit->meanSquare = 0.0;
        else if (unit->meanSquare > 0.0)
            rms = std::sqrt (unit->meanSquare);
        // Share 0 uses the peak and share 1 uses √2·RMS, which equals the peak for a sine.
        const double level = peak + (kSqrt2 * rms - peak) * share;

        // The floor of 1e-6 (-120 dB) keeps log10 finite for silence.
        const double overshoot = 20.0 * std::log10 (std::max (level, kLevelFloor)) - thresholdDb;
        const double target = KelDyn_staticCurve (overshoot, ratioValue, kneeDb);

        if (attackTime != unit->coefAttack || releaseTime != unit->coefRelease)
        {
            unit->coefAttack = attackTime;
            unit->coefRelease = releaseTime;
            unit->fastAttackCoef = coefficient (attackTime, sr);
            unit->fastReleaseCoef = coefficient (releaseTime, sr);
            unit->slowAttackCoef = coefficient (KelDyn_slowAttack (attackTime), sr);
            unit->slowReleaseCoef = coefficient (KelDyn_slowRelease (releaseTime), sr);
        }
        unit->fastEnv = follow (unit->fastEnv, target, unit->fastAttackCoef, unit->fastReleaseCoef);
        unit->slowEnv = follow (unit->slowEnv, target, unit->slowAttackCoef, unit->slowReleaseCoef);

        const double f = unit->fastEnv;
        // Weight 0 uses the fast envelope alone; weight 1 uses whichever envelope reduces more.
        const double gainDb = f + weight * (std::min (f, unit->slowEnv) - f) + makeUpDb;
        // Mix blends in linear gain: at -6 dB (about 0.501) and mix 0.5 the gain is 0.75. A total
        // of exactly 0 dB gives gain 1 without calling pow.
        const double gain = gainDb == 0.0 ? 1.0 : 1.0 + mixValue * (std::pow (10.0, gainDb / 20.0) - 1.0);

        // Tested as stored: a product beyond the float range is as non-finite as a NaN.
        const float yL = static_cast<float> (xL * gain);
        const float yR = static_cast<float> (xR * gain);
        // The envelope and mean square are checked as well, so a non-finite state cannot persist
        // while the outputs still look finite.
        if (!std::isfinite (yL) || !std::isfinite (yR) || !kelIsFinite (unit->fastEnv) ||
            !kelIsFinite (unit->meanSquare))
        {
            resetState (unit);
            outL[i] = outR[i] = 0.0f;
            continue;
        }
        outL[i] = yL;
        outR[i] = yR;
    }
}
