/*
 * Runs a ladder filter at four times the server rate. Each drive-scaled input sample goes through
 * the long 2x upsampler; each of its two samples goes through the short 2x upsampler and gets one
 * filter tick per result. The outputs then come back down through the short and then the long
 * downsampler. Coefficients are recomputed only when the cutoff input changes. Mode 4 runs only
 * the diode state d1-d4, and the other modes run only the transistor stages s1-s4, so the unused
 * set stays frozen across mode switches. A non-finite input or result resets every stage and
 * resampler and outputs 0.
 */
#include "KelLadder.h"

#include "KelMath.h"
#include "KelUnitFrame.h"

#include "SC_Rate.h"

#include <algorithm>
#include <limits>

namespace
{
constexpr float kMinCutoff = 5.0f;
constexpr double kMaxCutoffShare = 0.425; // of the base rate
constexpr float kNaNCutoff = 1000.0f;
constexpr float kMaxResonance = 4.4f;
constexpr int kLastMode = 5;
constexpr int kDiodeMode = 4;
constexpr float kOldWeight = 0.23076923f; // 3/13 of a stage's previous input
constexpr float kNewWeight = 0.7692308f;  // 10/13 of its new input
constexpr float kDiodeFeedbackScale = 3.6363635f;
constexpr float kDiodeBias = 0.18f;
constexpr float kDiodeBiasShaped = 0.17829049f; // tanhR(0.18): no feedback from a silent stage
constexpr float kDiodeLimit = 8.0f;
constexpr float kFlushLevel = 1e-20f;
constexpr float kNone = std::numeric_limits<float>::quiet_NaN(); // a NaN equals no cutoff

float flush (float x) noexcept
{
    // Any value under 1e-20 in magnitude becomes exactly 0, so decaying state settles to zero
    // instead of lingering at tiny values.
    return std::abs (x) < kFlushLevel ? 0.0f : x;
}

// Clamp that lets a NaN through, so it reaches the non-finite test.
float clampPassingNaN (float x, float lo, float hi) noexcept
{
    // Both comparisons are false for a NaN, so it is returned unchanged.
    return x < lo ? lo : (x > hi ? hi : x);
}

void resetState (KelLadder* unit) noexcept
{
    unit->prevIn = unit->prev1 = unit->prev2 = unit->prev3 = 0.0f;
    unit->s1 = unit->s2 = unit->s3 = unit->s4 = 0.0f;
    unit->d1 = unit->d2 = unit->d3 = unit->d4 = 0.0f;
    // A NaN cache makes the next sample recompute the coefficients whatever its cutoff.
    unit->cachedCutoff = kNone;
    unit->up.reset();
    unit->upShort.reset();
    unit->downShort.reset();
    unit->down.reset();
}

void computeCoefficients (KelLadder* unit, float input) noexcept
{
    unit->cachedCutoff = input;
    const double sr = unit->sampleRate;
    const double top = kMaxCutoffShare * sr;
    // The top clamp comes last, so the coefficients stay in their stable range at any rate.
    const double fc = std::min<double> (std::isnan (input) ? kNaNCutoff : std::max (input, kMinCutoff), top);

    // At 1000 Hz and 48000 Hz, m = 2π × 1000 / 192000 ≈ 0.0327, and the polynomial gives g ≈
    // 0.0319.
    const auto m = static_cast<float> (kKelTwoPi * fc / (4.0 * sr));
    const float m2 = m * m, m3 = m2 * m, m4 = m2 * m2;
    unit->g = 0.9892f * m - 0.4324f * m2 + 0.1381f * m3 - 0.0202f * m4;
    unit->rc = 1.006f + 0.0536f * m - 0.095f * m2 - 0.05f * m4;
    const auto t = static_cast<float> (std::tan (kKelPi * fc / (4.0 * sr)));
    // At the top cutoff, t = tan(0.334) ≈ 0.347, giving diodeG ≈ 0.257, well inside the clamp.
    unit->diodeG = std::clamp (t / (1.0f + t), 0.0001f, 0.72f);
}

// One four-times-rate tick of the transistor ladder (modes 0, 1, 2, 3, 5).
float ladderTick (KelLadder* u, float x, float k, int mode) noexcept
{
    // The saturated error subtracts resonance-scaled feedback of the last stage, less half the
    // input, from the input.
    const float e = KelLadder_tanhR (x - k * u->rc * (u->s4 - 0.5f * x));
    const float g = u->g;
    // Each stage moves by g toward a blend of 3/13 of its previous input and 10/13 of its current
    // input; the two weights sum to 1.
    const float s1 = u->s1 + g * (kOldWeight * u->prevIn + kNewWeight * e - u->s1);
    const float s2 = u->s2 + g * (kOldWeight * u->prev1 + kNewWeight * s1 - u->s2);
    const float s3 = u->s3 + g * (kOldWeight * u->prev2 + kNewWeight * s2 - u->s3);
    const float s4 = u->s4 + g * (kOldWeight * u->prev3 + kNewWeight * s3 - u->s4);
    u->s1 = flush (s1);
    u->s2 = flush (s2);
    u->s3 = flush (s3);
    u->s4 = flush (s4);
    // The flushed values become the previous inputs that the next tick's stages blend with.
    u->prevIn = flush (e);
    u->prev1 = u->s1;
    u->prev2 = u->s2;
    u->prev3 = u->s3;

    // Mode 3 combines the stages with binomial weights 1, -4, 6, -4, 1. The default (mode 5)
    // scales s4 by 1 + 0.35k, which is about 2.54 at full resonance (k = 4.4).
    switch (mode)
    {
        case 0: return u->s4;
        case 1: return u->s2;
        case 2: return 4.0f * (u->s2 + u->s4) - 8.0f * u->s3;
        case 3: return e - 4.0f * u->s1 + 6.0f * u->s2 - 4.0f * u->s3 + u->s4;
        default: return (1.0f + 0.35f * k) * u->s4;
    }
}

// One four-times-rate tick of the diode ladder (mode 4).
float diodeTick (KelLadder* u, float x, float k) noexcept
{
    // At full resonance kd ≈ 16, which also raises the input gain in c to about 1.72.
    const float kd = kDiodeFeedbackScale * k;
    const float fb = 1.15f * (KelLadder_tanhR (kd * u->d4 + kDiodeBias) - kDiodeBiasShaped);
    const float c = KelLadder_tanhR ((1.0f + 0.045f * kd) * x - fb);
    const float G = u->diodeG;
    const float d1 = u->d1 + G * (c + 0.5f * u->d2 - 1.5f * u->d1);
    const float d2 = u->d2 + G * (0.5f * (d1 + u->d3) - u->d2);
    const float d3 = u->d3 + G * (0.5f * (d2 + u->d4) - u->d3);
    const float d4 = u->d4 + G * 0.5f * (d3 - u->d4);
    // The ±8 clamp bounds the stages but lets a NaN through, so the finiteness check in the loop
    // still sees it.
    u->d1 = flush (clampPassingNaN (d1, -kDiodeLimit, kDiodeLimit));
    u->d2 = flush (clampPassingNaN (d2, -kDiodeLimit, kDiodeLimit));
    u->d3 = flush (clampPassingNaN (d3, -kDiodeLimit, kDiodeLimit));
    u->d4 = flush (clampPassingNaN (d4, -kDiodeLimit, kDiodeLimit));
    return 1.6f * u->d4;
}

float tick (KelLadder* u, float x, float k, int mode) noexcept
{
    return mode == kDiodeMode ? diodeTick (u, x, k) : ladderTick (u, x, k, mode);
}

// Two ticks at four times the rate for one twice-the-rate sample, decimated once.
float twiceRateSample (KelLadder* u, float a, float k, int mode) noexcept
{
    // One twice-rate sample becomes two four-times-rate samples. Each gets a tick, and the pair is
    // decimated back in time order.
    const KelSamplePair b = u->upShort.process (a);
    const float y1 = tick (u, b.first, k, mode);
    const float y2 = tick (u, b.second, k, mode);
    return u->downShort.process (y1, y2);
}

int modeOf (float input) noexcept
{
    // Modes round half up and are held to 0-5: 2.5 gives 3, -1 gives 0, 7 gives 5, and NaN gives
    // 0.
    if (std::isnan (input))
        return 0;
    return static_cast<int> (kelClamp (std::floor (static_cast<double> (input) + 0.5), 0.0, kLastMode));
}
} // namespace

float KelLadder_tanhR (float z) noexcept
{
    // At z = 3 the rational gives 3 × 36 / 108 = 1, so the curve meets the ±1 limits without a
    // step. A NaN fails both tests and stays NaN.
    if (z > 3.0f)
        return 1.0f;
    if (z < -3.0f)
        return -1.0f;
    const float z2 = z * z;
    return z * (27.0f + z2) / (27.0f + 9.0f * z2);
}

float KelLadder_driveGain (float d) noexcept
{
    // Drive 2 gives 1.5. Drive 4 gives 2.5, the same as the cap, so the gain is continuous.
    if (std::isnan (d))
        return 1.0f;
    if (d < 0.0f)
        return 0.0f;
    if (d <= 1.0f)
        return d;
    if (d <= 4.0f)
        return 1.0f + 0.5f * (d - 1.0f);
    return 2.5f;
}

void KelLadder_Ctor (KelLadder* unit)
{
    if (!kelCheckWiring (unit, "KelLadder", 5, 1))
        return;
    unit->sampleRate = unit->mRate->mSampleRate;
    // resetState leaves the cache NaN, so the first sample computes real coefficients over these
    // zeros.
    unit->g = unit->rc = unit->diodeG = 0.0f;
    resetState (unit);
    kelFinishConstruction (unit, unit->params, &KelLadder_next);
}

void KelLadder_next (KelLadder* unit, int numSamples)
{
    kelBeginBlock (unit->params, unit, numSamples);
    float* out = unit->mOutBuf[0];

    for (int i = 0; i < numSamples; ++i)
    {
        const float signal = unit->params[0].at (i);
        const float cutoff = unit->params[1].at (i);
        const float r = unit->params[2].at (i);
        const float drive = unit->params[3].at (i);
        const int mode = modeOf (unit->params[4].at (i));

        // NaN never equals the cache, so a NaN cutoff (or none cached) recomputes.
        if (!(cutoff == unit->cachedCutoff))
            computeCoefficients (unit, cutoff);
        // Resonance is held to 0-1 and scaled to k up to 4.4; a NaN gives 0.
        const float k = std::isnan (r) ? 0.0f : kMaxResonance * std::clamp (r, 0.0f, 1.0f);
        const float x = signal * KelLadder_driveGain (drive);

        // A non-finite signal silences the unit from its first sample on: the resamplers
        // would otherwise let a burst through as a saturated step before the NaN arrives.
        float y = 0.0f;
        bool finite = kelIsFinite (x);
        if (finite)
        {
            const KelSamplePair a = unit->up.process (x);
            const float c1 = twiceRateSample (unit, a.first, k, mode);
            const float c2 = twiceRateSample (unit, a.second, k, mode);
            y = unit->down.process (c1, c2);
            // Both s4 and d4 are checked whatever the mode, so frozen state from an earlier mode
            // is tested too.
            finite = kelIsFinite (unit->s4) && kelIsFinite (unit->d4) && kelIsFinite (y);
        }
        if (!finite)
        {
            resetState (unit);
            out[i] = 0.0f;
        }
        else
        {
            out[i] = y;
        }
    }
}
