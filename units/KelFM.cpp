/*
 * Runs a two-operator FM oscillator at twice the server rate. Each output sample clamps the four
 * inputs, takes two high-rate steps of a self-feedback modulator phase-modulating a sine carrier,
 * and hands both carrier values to the decimator. The first step uses the midpoint of the previous
 * and current parameters and the second uses the current ones, so a jump in a control is spread
 * over both steps. The modulator's last two outputs and the previous parameters carry across
 * blocks. A non-finite result resets all state, including the seeded start phases, which is why
 * the seed must be stored before resetState runs.
 */
#include "KelFM.h"

#include "KelMath.h"
#include "KelNoise.h"
#include "KelUnitFrame.h"

#include "SC_Rate.h"

#include <algorithm>

namespace
{
constexpr double kFallbackRate = 48000.0;
constexpr double kMaxFrequencyShare = 0.49; // of the rate
constexpr double kMinRatio = 0.0625;
constexpr double kMaxRatio = 32.0;
constexpr double kMaxIndex = 24.0;
constexpr double kFeedbackScale = 3.0;     // fb = 3 a^2
constexpr double kFeedbackKnee = 0.18;     // of the rate: above it the feedback is reduced
constexpr double kFeedbackSpan = 0.3;      // of the rate: the reduction's slope
constexpr double kMinFeedbackShare = 0.15; // what is kept at the top
constexpr double kMaxStep = 0.45;          // phase step per high-rate sample, in cycles

// Start phases from the kept seed: two unipolar draws, or both 0 without a seed.
void drawPhases (KelFM* unit) noexcept
{
    // A fresh generator is built from the stored seed on each call, so every reset restarts the
    // same pair of phases.
    if (unit->seed == 0)
    {
        unit->carrierPhase = 0.0;
        unit->modPhase = 0.0;
        return;
    }
    KelNoise rng{unit->seed};
    unit->carrierPhase = rng.drawUnipolar();
    unit->modPhase = rng.drawUnipolar();
}

void resetState (KelFM* unit) noexcept
{
    unit->decimator.reset();
    unit->modLast = 0.0;
    unit->modPrev = 0.0;
    // With havePrev false, the first sample after a reset uses its own parameters for both steps,
    // so it never blends with these zeros.
    unit->prevFreq = unit->prevRatio = unit->prevIndex = unit->prevFeedback = 0.0;
    unit->havePrev = false;
    drawPhases (unit);
}

double feedbackFactor (double amount) noexcept
{
    // Squaring keeps small amounts gentle: an amount of 0.5 gives 0.75 rad of feedback and 1 gives
    // 3 rad.
    return kFeedbackScale * amount * amount;
}

double advance (double phase, double hz, double highRate) noexcept
{
    // The step is clamped to 0.45 cycle. At 48000 Hz the high rate is 96000, so a 1000 Hz step is
    // about 0.0104 cycle. A modulator at 32 times 0.49 SR would need 7.84 cycles and is held to
    // 0.45. Negative frequencies step the phase backwards.
    return kelFrac (phase + kelClamp (hz / highRate, -kMaxStep, kMaxStep));
}

// The clamped inputs of one sample.
struct KelFMInputs
{
    double frequency, ratio, index, feedback;
};

KelFMInputs clampInputs (float frequency, float ratio, float index, float feedback, double sampleRate) noexcept
{
    // Every non-finite input, infinities too, takes the neutral value.
    const double top = kMaxFrequencyShare * sampleRate;
    KelFMInputs in;
    // At 48000 Hz the frequency range is ±23520 Hz, and negative values are kept. A NaN ratio
    // becomes 1, and an index or feedback at or below 0 becomes 0.
    in.frequency = kelIsFinite (frequency) ? kelClamp (frequency, -top, top) : 0.0;
    in.ratio = kelIsFinite (ratio) ? kelClamp (ratio, kMinRatio, kMaxRatio) : 1.0;
    in.index = kelIsFinite (index) && index > 0.0f ? std::min<double> (index, kMaxIndex) : 0.0;
    in.feedback = kelIsFinite (feedback) && feedback > 0.0f ? std::min<double> (feedback, 1.0) : 0.0;
    return in;
}
} // namespace

double KelFM_limitFeedback (double fb, double modulatorFrequency, double sampleRate) noexcept
{
    // At 48000 Hz the knee is 8640 Hz and the span is 14400 Hz. A 15840 Hz modulator is 7200 Hz
    // over the knee and keeps 1 - 0.5 = 0.5 of fb. From 20880 Hz upward only the 0.15 floor
    // remains.
    const double excess = std::abs (modulatorFrequency) - kFeedbackKnee * sampleRate;
    if (excess <= 0.0)
        return fb;
    return fb * std::max (kMinFeedbackShare, 1.0 - excess / (kFeedbackSpan * sampleRate));
}

void KelFM_Ctor (KelFM* unit)
{
    // When the wiring check fails, the constructor returns without any further setup.
    if (!kelCheckWiring (unit, "KelFM", 5, 1))
        return;
    const double rate = unit->mRate->mSampleRate;
    unit->sampleRate = rate > 1.0 ? rate : kFallbackRate;
    // The seed comes only from input 4's first value at construction. Later changes to that input
    // have no effect.
    unit->seed = KelNoise::seedFromInput (unit->mInBuf[4][0], 0, 0);
    resetState (unit);
    kelFinishConstruction (unit, unit->params, &KelFM_next);
}

void KelFM_next (KelFM* unit, int numSamples)
{
    kelBeginBlock (unit->params, unit, numSamples);
    float* out = unit->mOutBuf[0];
    const double sr = unit->sampleRate;
    const double highRate = 2.0 * sr;

    for (int i = 0; i < numSamples; ++i)
    {
        const KelFMInputs in = clampInputs (unit->params[0].at (i), unit->params[1].at (i), unit->params[2].at (i),
                                            unit->params[3].at (i), sr);
        const double modFreq = in.ratio * in.frequency;
        const double fb = feedbackFactor (in.feedback);

        // The first high-rate step sits between the previous sample's parameters and these.
        double f1 = in.frequency, modFreq1 = modFreq, index1 = in.index, fb1 = fb;
        if (unit->havePrev)
        {
            // The midpoint modulator frequency is the averaged ratio times the averaged frequency.
            // Going from 100 Hz at ratio 2 to 200 Hz at ratio 3 gives f1 = 150 and modFreq1 = 2.5
            // × 150 = 375, not the 400 that averaging the products would give.
            f1 = 0.5 * (unit->prevFreq + in.frequency);
            modFreq1 = 0.5 * (unit->prevRatio + in.ratio) * f1;
            index1 = 0.5 * (unit->prevIndex + in.index);
            // Amounts are averaged before squaring, which matches how fb itself is formed from the
            // current amount.
            fb1 = feedbackFactor (0.5 * (unit->prevFeedback + in.feedback));
        }
        // Each step's feedback is limited by that step's own modulator frequency.
        fb1 = KelFM_limitFeedback (fb1, modFreq1, sr);
        const double fb2 = KelFM_limitFeedback (fb, modFreq, sr);

        // sin(2 pi p + a) = kelSinCycle(p + a / 2 pi).
        const double mod1 = kelSinCycle (unit->modPhase + (0.5 * fb1 * (unit->modLast + unit->modPrev)) / kKelTwoPi);
        const double car1 = kelSinCycle (unit->carrierPhase + index1 * mod1 / kKelTwoPi);
        // The phases advance only after step one has been read, so step two sees phases one
        // high-rate sample later.
        unit->carrierPhase = advance (unit->carrierPhase, f1, highRate);
        unit->modPhase = advance (unit->modPhase, modFreq1, highRate);

        const double mod2 = kelSinCycle (unit->modPhase + (0.5 * fb2 * (mod1 + unit->modLast)) / kKelTwoPi);
        const double car2 = kelSinCycle (unit->carrierPhase + in.index * mod2 / kKelTwoPi);
        unit->carrierPhase = advance (unit->carrierPhase, in.frequency, highRate);
        unit->modPhase = advance (unit->modPhase, modFreq, highRate);

        unit->modPrev = kelFlush (mod1);
        unit->modLast = kelFlush (mod2);
        unit->prevFreq = in.frequency;
        unit->prevRatio = in.ratio;
        unit->prevIndex = in.index;
        unit->prevFeedback = in.feedback;
        unit->havePrev = true;

        // The two carrier values go in time order and yield one base-rate sample.
        const float y = unit->decimator.process (static_cast<float> (car1), static_cast<float> (car2));
        // Phase and modulator state are checked as well, because a bad value there would corrupt
        // every later sample even if this output came out finite.
        if (!kelIsFinite (y) || !kelIsFinite (unit->modLast) || !kelIsFinite (unit->carrierPhase))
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
