/*
 * A seven-voice saw oscillator with stereo output. Each voice's phase steps by freq·ratio/sr, and
 * the naive saw 2p - 1 of every voice is summed with per-voice left and right gains. At each wrap,
 * a correcting step is fed into two anti-alias banks, one per side, at the wrap's fractional time
 * within the sample, and the banks' outputs are added. Ratios and gains are recomputed only when
 * detune, mix or spread differs from the cached values. Start phases come from the synth's random
 * generator; a non-finite output restores them and clears both banks.
 */
#include "KelSuperSaw.h"

#include "KelMath.h"
#include "KelUnitFrame.h"

#include "SC_Graph.h"
#include "SC_RGen.h"
#include "SC_Rate.h"

namespace
{
constexpr double kMaxIncrement = 0.49;
constexpr int kCentreVoice = 3;

constexpr double kRatioOffset[KelSuperSaw::kVoices] = {-0.11002313, -0.06288439, -0.01952356, 0.0,
                                                       0.01991221,  0.06216538,  0.10745242};
// The pan positions cover -1 to 1 in steps of 1/3, each position used once.
constexpr double kPan[KelSuperSaw::kVoices] = {-1.0, 2.0 / 3.0, -1.0 / 3.0, 0.0, 1.0 / 3.0, -2.0 / 3.0, 1.0};

// The detune polynomial, from x^11 down to x^0.
constexpr double kDetuneCurve[] = {10028.7312891634,  -50818.8652045924, 111363.4808729368, -138150.6761080548,
                                   106649.6679158292, -53046.9642751875, 17019.951858008,   -3425.0836591318,
                                   404.2703938388,    -24.1878824391,    0.6717417634,      0.0030115596};

void computeCoefficients (KelSuperSaw* unit, float detune, float mix, float spread) noexcept
{
    // For example, an amount of 1 gives voice 0 the ratio 1 - 0.11002313 ≈ 0.88998.
    const double amount = KelSuperSaw_detuneAmount (detune);
    for (int j = 0; j < KelSuperSaw::kVoices; ++j)
        unit->ratio[j] = 1.0 + amount * kRatioOffset[j];

    const KelSuperSawMix amplitudes = KelSuperSaw_mixAmplitudes (mix);
    const double s = kelClamp (spread, 0.0, 1.0);
    for (int j = 0; j < KelSuperSaw::kVoices; ++j)
    {
        // Constant-power pan: theta runs from 0 (fully left) to π/2 (fully right). At spread 0
        // every voice gets theta = π/4, so about 0.707 of its amplitude on each side.
        const double theta = (1.0 + kPan[j] * s) * (kKelPi / 4.0);
        const double amplitude = j == kCentreVoice ? amplitudes.centre : amplitudes.side;
        unit->gainL[j] = amplitude * std::cos (theta);
        unit->gainR[j] = amplitude * std::sin (theta);
    }

    unit->cachedDetune = detune;
    unit->cachedMix = mix;
    unit->cachedSpread = spread;
    unit->cacheValid = true;
}

void resetState (KelSuperSaw* unit) noexcept
{
    for (int j = 0; j < KelSuperSaw::kVoices; ++j)
        unit->phase[j] = unit->initPhase[j];
    unit->bankL.clear();
    unit->bankR.clear();
    // Clearing cacheValid forces the next sample to recompute the coefficients.
    unit->cacheValid = false;
}
} // namespace

double KelSuperSaw_detuneAmount (double x) noexcept
{
    // Both the argument and the polynomial's value are clamped to [0, 1]. At x = 0 the amount is
    // the constant term, 0.0030115596.
    return kelClamp (kelHorner (kDetuneCurve, kelClamp (x, 0.0, 1.0)), 0.0, 1.0);
}

KelSuperSawMix KelSuperSaw_mixAmplitudes (double m) noexcept
{
    m = kelClamp (m, 0.0, 1.0);
    // At m = 0 the centre amplitude is about 0.898 and the sides about 0.040. At m = 1 the centre
    // is about 0.400 and the sides about 0.532.
    return {0.9 * (0.99785 - 0.55366 * m), 0.9 * (-0.73764 * m * m + 1.2841 * m + 0.044372)};
}

void KelSuperSaw_Ctor (KelSuperSaw* unit)
{
    if (!kelCheckWiring (unit, "KelSuperSaw", 4, 2))
        return;
    RGen& rgen = *unit->mParent->mRGen;
    for (int j = 0; j < KelSuperSaw::kVoices; ++j)
    {
        unit->initPhase[j] = rgen.frand();
        unit->ratio[j] = unit->gainL[j] = unit->gainR[j] = 0.0;
    }
    unit->cachedDetune = unit->cachedMix = unit->cachedSpread = 0.0f;
    // This is the server's rate as given, with no fallback value.
    unit->sampleRate = unit->mRate->mSampleRate;
    unit->bankL.init (unit->sampleRate);
    unit->bankR.init (unit->sampleRate);
    resetState (unit);
    kelFinishConstruction (unit, unit->params, &KelSuperSaw_next);
}

void KelSuperSaw_next (KelSuperSaw* unit, int numSamples)
{
    kelBeginBlock (unit->params, unit, numSamples);
    float* outL = unit->mOutBuf[0];
    float* outR = unit->mOutBuf[1];
    const double sr = unit->sampleRate;

    for (int i = 0; i < numSamples; ++i)
    {
        const double freq = unit->params[0].at (i);
        const float detune = unit->params[1].at (i);
        const float mix = unit->params[2].at (i);
        const float spread = unit->params[3].at (i);
        if (!unit->cacheValid || detune != unit->cachedDetune || mix != unit->cachedMix || spread != unit->cachedSpread)
            computeCoefficients (unit, detune, mix, spread);

        unit->bankL.advance();
        unit->bankR.advance();

        double sumL = 0.0, sumR = 0.0;
        for (int j = 0; j < KelSuperSaw::kVoices; ++j)
        {
            // Clamping the increment to ±0.49 limits every voice to at most one wrap per sample.
            const double inc = kelClamp (freq * unit->ratio[j] / sr, -kMaxIncrement, kMaxIncrement);
            double p = unit->phase[j] + inc;
            double t = -1.0, height = 0.0;
            // The saw drops by 2 at an upward wrap. With phase 0.98 and increment 0.05, p becomes
            // 0.03 and t = 0.6. A negative increment wraps upward below 0 and rises by 2 instead.
            if (p >= 1.0)
            {
                p -= 1.0;
                t = kelClamp (p / inc, 0.0, 1.0);
                height = -2.0;
            }
            else if (p < 0.0)
            {
                p += 1.0;
                t = kelClamp ((1.0 - p) / -inc, 0.0, 1.0);
                height = 2.0;
            }
            if (height != 0.0)
            {
                // The step's shape depends only on t, so it is computed once from bankL and added
                // to both banks with each side's gain.
                KelComplex shape[KelAntiAliasBank::kSections];
                unit->bankL.stepShape (t, shape);
                unit->bankL.addShape (height * unit->gainL[j], shape);
                unit->bankR.addShape (height * unit->gainR[j], shape);
            }
            unit->phase[j] = p;
            const double v = 2.0 * p - 1.0;
            sumL += unit->gainL[j] * v;
            sumR += unit->gainR[j] * v;
        }

        const double left = unit->bankL.output() + sumL;
        const double right = unit->bankR.output() + sumR;
        // A non-finite sample is output as silence, and the voices restart from their start
        // phases.
        if (!kelIsFinite (left) || !kelIsFinite (right))
        {
            resetState (unit);
            outL[i] = 0.0f;
            outR[i] = 0.0f;
        }
        else
        {
            outL[i] = static_cast<float> (left);
            outR[i] = static_cast<float> (right);
        }
    }
}
