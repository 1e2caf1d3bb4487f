/*
 * Shapes the transients of a stereo signal with one gain that follows the gap between envelope
 * followers. Per sample, the larger absolute value of the two channels drives three one-pole
 * followers whose coefficients setSpeed derives from the speed input. KelTransient_target turns
 * the fast-over-middle and slow-over-middle differences in dB, weighted by the attack and sustain
 * amounts, into a target gain in dB. A 0.5 ms one-pole smooths that target before it scales both
 * channels. A non-finite output or fast envelope resets the followers and gain and writes silence
 * for that sample.
 */
#include "KelTransient.h"

#include "KelMath.h"
#include "KelUnitFrame.h"

#include "SC_Rate.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double kFallbackRate = 48000.0;
constexpr double kGainTime = 0.0005;
constexpr double kDefaultSpeed = 0.5;
constexpr double kLogFloor = 3e-5; // keeps the envelope logarithms finite in silence
// Each difference is clamped to [0, 24] dB, so one amount of ±1 moves the target by up to 14 * 24
// / 16 = 21 dB. Two together reach ±42 before the clamp to [-24, 16].
constexpr double kMaxDifference = 24.0;
constexpr double kMinTarget = -24.0;
constexpr double kMaxTarget = 16.0;

// Envelope time constants at speed 0.5: attack, release of the fast, middle, slow followers.
constexpr double kFastAttack = 0.0005, kFastRelease = 0.015;
constexpr double kMiddleAttack = 0.016, kMiddleRelease = 0.065;
constexpr double kSlowAttack = 0.035, kSlowRelease = 0.28;

enum Input
{
    inLeft,
    inRight,
    attackAmount,
    sustainAmount,
    speedInput
};

// Share of the remaining distance a one-pole covers per sample: 0.5 ms at 48 kHz gives 1 -
// exp(-1/24), about 0.0408.
double coefficient (double seconds, double sr) noexcept
{
    return 1.0 - std::exp (-1.0 / (seconds * sr));
}

// NaN and infinities both take the fallback instead of being clamped, so an infinite amount plays
// as the default, not as ±1.
double orDefault (float v, double fallback, double lo, double hi) noexcept
{
    return std::isfinite (v) ? kelClamp (v, lo, hi) : fallback;
}

// Storing speed beside the coefficients lets KelTransient_next rerun the six exp calls only when
// speed changes. Speed 0.5 gives m = 1 and the nominal times; speed 0 doubles them and speed 1
// halves them.
void setSpeed (KelTransient* unit, double speed) noexcept
{
    const double m = KelTransient_timeFactor (speed);
    const double sr = unit->sampleRate;
    unit->speed = speed;
    unit->fastAttackCoef = coefficient (m * kFastAttack, sr);
    unit->fastReleaseCoef = coefficient (m * kFastRelease, sr);
    unit->middleAttackCoef = coefficient (m * kMiddleAttack, sr);
    unit->middleReleaseCoef = coefficient (m * kMiddleRelease, sr);
    unit->slowAttackCoef = coefficient (m * kSlowAttack, sr);
    unit->slowReleaseCoef = coefficient (m * kSlowRelease, sr);
}

double follow (double env, double x, double attackCoef, double releaseCoef) noexcept
{
    return kelFlush (env + (x - env) * (x > env ? attackCoef : releaseCoef));
}

double decibels (double level) noexcept
{
    return 20.0 * std::log10 (kLogFloor + level);
}

void resetState (KelTransient* unit) noexcept
{
    unit->fastEnv = unit->middleEnv = unit->slowEnv = 0.0;
    unit->gainDb = 0.0;
}
} // namespace

double KelTransient_timeFactor (double speed) noexcept
{
    return std::exp2 (1.0 - 2.0 * speed);
}

// Zero amounts return exactly 0 dB. Only rises count: a fast envelope below the middle one clamps
// to 0 and gives no attack change. Example: fast 6 dB over middle with attack 1 gives 14 * 6 / 16
// = 5.25 dB, and attack -1 gives -5.25 dB.
double KelTransient_target (double fast, double middle, double slow, double attack, double sustain) noexcept
{
    if (attack == 0.0 && sustain == 0.0)
        return 0.0;
    const double middleDb = decibels (middle);
    const double da = kelClamp (decibels (fast) - middleDb, 0.0, kMaxDifference);
    const double ds = kelClamp (decibels (slow) - middleDb, 0.0, kMaxDifference);
    return kelClamp (14.0 * attack * da / 16.0 + 14.0 * sustain * ds / 16.0, kMinTarget, kMaxTarget);
}

void KelTransient_Ctor (KelTransient* unit)
{
    if (!kelCheckWiring (unit, "KelTransient", 5, 2))
        return;
    const double rate = unit->mRate->mSampleRate;
    unit->sampleRate = rate > 1.0 ? rate : kFallbackRate;
    // The gain smoothing depends only on the rate, so it is set once. setSpeed also stores
    // unit->speed, which the first block compares against.
    unit->gainCoef = coefficient (kGainTime, unit->sampleRate);
    setSpeed (unit, kDefaultSpeed);
    resetState (unit);
    kelFinishConstruction (unit, unit->params, &KelTransient_next);
}

void KelTransient_next (KelTransient* unit, int numSamples)
{
    kelBeginBlock (unit->params, unit, numSamples);
    float* outL = unit->mOutBuf[0];
    float* outR = unit->mOutBuf[1];
    const KelParam* p = unit->params;

    for (int i = 0; i < numSamples; ++i)
    {
        const float rawL = p[inLeft].at (i), rawR = p[inRight].at (i);
        const double xL = std::isfinite (rawL) ? rawL : 0.0;
        const double xR = std::isfinite (rawR) ? rawR : 0.0;
        const double attack = orDefault (p[attackAmount].at (i), 0.0, -1.0, 1.0);
        const double sustain = orDefault (p[sustainAmount].at (i), 0.0, -1.0, 1.0);
        const double speed = orDefault (p[speedInput].at (i), kDefaultSpeed, 0.0, 1.0);

        if (speed != unit->speed)
            setSpeed (unit, speed);

        // One detector on the louder channel gives both channels the same gain.
        const double x = std::max (std::abs (xL), std::abs (xR));
        unit->fastEnv = follow (unit->fastEnv, x, unit->fastAttackCoef, unit->fastReleaseCoef);
        unit->middleEnv = follow (unit->middleEnv, x, unit->middleAttackCoef, unit->middleReleaseCoef);
        unit->slowEnv = follow (unit->slowEnv, x, unit->slowAttackCoef, unit->slowReleaseCoef);

        const double target = KelTransient_target (unit->fastEnv, unit->middleEnv, unit->slowEnv, attack, sustain);
        unit->gainDb = kelFlush (unit->gainDb + (target - unit->gainDb) * unit->gainCoef);
        // A gainDb of exactly 0, as right after a reset, skips the pow and uses a gain of 1.
        const double gain = unit->gainDb == 0.0 ? 1.0 : std::pow (10.0, unit->gainDb / 20.0);

        // Tested as stored: a product beyond the float range is as non-finite as a NaN.
        const float yL = static_cast<float> (xL * gain);
        const float yR = static_cast<float> (xR * gain);
        // The reset clears all three followers and the gain, so the next sample starts from
        // silence.
        if (!std::isfinite (yL) || !std::isfinite (yR) || !kelIsFinite (unit->fastEnv))
        {
            resetState (unit);
            outL[i] = outR[i] = 0.0f;
            continue;
        }
        outL[i] = yL;
        outR[i] = yR;
    }
}
