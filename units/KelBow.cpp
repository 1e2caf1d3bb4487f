/*
 * Generates the bowed waveform one sample at a time. Each period draws a pitch factor, width and
 * amplitude once, and the phase then advances by frequency over sample rate. Every jump the naive
 * waveform makes is handed to the anti-aliasing bank as a step with its fractional position within
 * the sample: at phase 0.5, at 0.5 plus the width, and at the wrap, where newly drawn values
 * change the level at phase 0. The bank's output plus the naive waveform passes two low-passes,
 * gains windowed noise and ends in the DC blocker. A non-finite result resets all state and
 * outputs 0 for that sample.
 */
#include "KelBow.h"

#include "KelMath.h"
#include "KelUnitFrame.h"

#include "SC_Rate.h"

#include <algorithm>

namespace
{
// Because phase stays below 1, this cap keeps phase + inc below 1.49. A single subtraction of 1
// then brings it back into [0, 1), and each step offset (p - x) / inc stays within one sample.
constexpr double kMaxIncrement = 0.49;
constexpr double kMinWidth = 0.02;
constexpr double kMaxWidth = 0.5;
constexpr double kDefaultWidth = 0.12;
constexpr double kSecondJump = 0.75;   // weight of the delayed sawtooth
constexpr uint32 kReplacementSeed = 1; // for a seed input that is not finite or not above 0

// Jumps by -2 where x crosses 0.5 (mod 1) and is 0 at x = 0, so saw(0) contributes nothing to the
// value at phase 0.
double saw (double x) noexcept
{
    return 2.0 * kelFrac (x + 0.5) - 1.0;
}

double waveAt (double p, double g, double a) noexcept
{
    // The first term gives a step of -2a at phase 0.5 and the delayed term a step of +1.5a at 0.5
    // + g. These are the two step sizes the per-sample loop hands the bank.
    return (saw (p) - kSecondJump * saw (p - g)) * a;
}

// The six draws at the start of every period: pitch factor, width and amplitude.
void drawPeriod (KelBow* unit, double widthInput, double instability) noexcept
{
    // The average of two draws is triangular. The pitch factor uses its difference from the
    // previous period's average: with instability 1, a = 0.5 and lastJitter 0, freqFactor = 1.002.
    const double r1 = unit->rng.drawBipolar(), r2 = unit->rng.drawBipolar();
    const double a = 0.5 * (r1 + r2);
    unit->freqFactor = 1.0 + 0.004 * instability * (a - unit->lastJitter);
    unit->lastJitter = a;

    const double r3 = unit->rng.drawBipolar(), r4 = unit->rng.drawBipolar();
    // The jitter is at most 3 % times instability before the clamp. For example, widthInput 0.12
    // with instability 1 and an average of 1 gives 0.1236.
    unit->width = kelClamp ((1.0 + 0.03 * instability * 0.5 * (r3 + r4)) * widthInput, kMinWidth, kMaxWidth);

    const double r5 = unit->rng.drawBipolar(), r6 = unit->rng.drawBipolar();
    // The normaliser is taken of the jittered width, so the level follows the width actually used
    // this period.
    unit->amplitude = (1.0 + 0.03 * instability * 0.5 * (r5 + r6)) * KelBow_normaliser (unit->width);
}

// The phase a fresh unit starts from: one step taken from the seed.
double startPhase (uint32 seed) noexcept
{
    // Uses its own generator, leaving unit->rng untouched. The constructor steps unit->rng once
    // after the reset, so its jitter sequence starts one draw later than this one.
    KelNoise g{seed};
    return 0.5 * (g.drawBipolar() + 1.0);
}

// Back to the construction state; the generator runs on, so jitter after a reset differs.
void resetState (KelBow* unit) noexcept
{
    // Clearing periodReady and bankPrimed makes the next sample redraw the period values and hand
    // the restart value to the emptied bank as a fresh step.
    unit->lp1 = unit->lp2 = 0.0;
    unit->dcIn = unit->dcOut = 0.0;
    unit->noiseLow = unit->noiseLp = 0.0;
    unit->lastJitter = 0.0;
    unit->width = kDefaultWidth;
    unit->freqFactor = 1.0;
    unit->amplitude = 1.0;
    unit->periodReady = false;
    unit->bankPrimed = false;
    unit->bank.clear();
    unit->phase = startPhase (unit->seed);
}

// Brightness input to the cutoff multiple S.
double brightnessFactor (double b) noexcept
{
    // A non-finite input gives 10.25, the value for b = 0.5. At b = 1 the cutoff is 32 times the
    // played frequency, and at b = 0 it is 3 times.
    if (!kelIsFinite (b))
        return 10.25;
    b = kelClamp (b, 0.0, 1.0);
    return 3.0 + 29.0 * b * b;
}
} // namespace

double KelBow_normaliser (double g) noexcept
{
    // j grows with g(1 - g), so the gain falls as the width widens. For g = 0.12, j ≈ 0.338 and
    // the gain ≈ 0.994. A j below 1e-6, or a NaN, takes the cap of 2.
    const double j = 0.5208333333333334 - 1.5 * (1.0 / 3.0 - 2.0 * g * (1.0 - g));
    return j >= 1e-6 ? std::min (2.0, std::sqrt ((1.0 / 3.0) / j)) : 2.0;
}

void KelBow_Ctor (KelBow* unit)
{
    // When the wiring check fails, construction stops before any state is set or the calculation
    // function is installed.
    if (!kelCheckWiring (unit, "KelBow", 6, 1))
        return;
    unit->sampleRate = unit->mRate->mSampleRate;
    unit->seed = KelNoise::seedFromInput (unit->mInBuf[5][0], kReplacementSeed, KelNoise::kGoldenSeed);
    unit->rng.state = unit->seed;
    resetState (unit);
    // Separates the jitter stream from the single draw startPhase took from the same seed.
    unit->rng.step();

    const double sr = unit->sampleRate;
    unit->bank.init (sr);
    // One-pole DC blocker pole. At 48000 Hz it is about 0.99935.
    unit->dcCoef = 1.0 - 10.0 * kKelPi / sr;
    unit->noiseHpCoef = 1.0 - std::exp (-kKelTwoPi * 1000.0 / sr);
    unit->noiseLpCoef = 1.0 - std::exp (-kKelTwoPi * 6000.0 / sr);
    kelFinishConstruction (unit, unit->params, &KelBow_next);
}

void KelBow_next (KelBow* unit, int numSamples)
{
    kelBeginBlock (unit->params, unit, numSamples);
    float* out = unit->mOutBuf[0];
    const double sr = unit->sampleRate;

    for (int i = 0; i < numSamples; ++i)
    {
        const double rawFreq = unit->params[0].at (i);
        const double rawWidth = unit->params[1].at (i);
        const double rawBrightness = unit->params[2].at (i);
        const double rawNoise = unit->params[3].at (i);
        const double rawInstability = unit->params[4].at (i);

        // A negative frequency plays as its magnitude. A non-finite one gives an increment of 0,
        // so the phase holds.
        const double freq = kelIsFinite (rawFreq) ? std::abs (rawFreq) : 0.0;
        const double widthInput = kelIsFinite (rawWidth) ? kelClamp (rawWidth, kMinWidth, kMaxWidth) : kDefaultWidth;
        const double brightness = brightnessFactor (rawBrightness);
        const double noise = kelIsFinite (rawNoise) && rawNoise > 0.0 ? std::min (rawNoise, 1.0) : 0.0;
        const double instability =
            kelIsFinite (rawInstability) && rawInstability > 0.0 ? std::min (rawInstability, 1.0) : 0.0;

        // True only for the first sample after construction or a reset; later draws happen at each
        // wrap.
        if (!unit->periodReady)
        {
            drawPeriod (unit, widthInput, instability);
            unit->periodReady = true;
        }

        // For example, 440 Hz at 48000 Hz with factor 1 gives about 0.00917 per sample.
        const double inc = kelClamp (freq / sr * unit->freqFactor, 0.0, kMaxIncrement);
        unit->bank.advance();

        if (!unit->bankPrimed)
        {
            // The start value enters as a step one sample ago, so the output rises from 0.
            const double v = waveAt (unit->phase, unit->width, unit->amplitude);
            // A zero start value needs no step, so none is added.
            if (v != 0.0)
                unit->bank.addStep (v, 1.0);
            unit->bankPrimed = true;
        }

        double p = unit->phase + inc;
        if (inc > 0.0)
        {
            const double g = unit->width, a = unit->amplitude;
            // The offset is the share of the sample since the crossing. Phase 0.495 with inc 0.01
            // gives p = 0.505 and offset 0.5. Zero-sized steps are skipped.
            if (unit->phase < 0.5 && 0.5 <= p && -2.0 * a != 0.0)
                unit->bank.addStep (-2.0 * a, (p - 0.5) / inc);
            if (unit->phase < 0.5 + g && 0.5 + g <= p && 1.5 * a != 0.0)
                unit->bank.addStep (1.5 * a, (p - (0.5 + g)) / inc);
            // At the wrap the new period's width and amplitude change the value at phase 0. The
            // step is that difference, placed p / inc into the sample after p is reduced.
            if (p >= 1.0)
            {
                const double before = waveAt (0.0, unit->width, unit->amplitude);
                drawPeriod (unit, widthInput, instability);
                const double after = waveAt (0.0, unit->width, unit->amplitude);
                p -= 1.0;
                if (after - before != 0.0)
                    unit->bank.addStep (after - before, p / inc);
            }
        }
        unit->phase = p;

        // The naive waveform is read at the new phase with this period's values, and the bank
        // supplies the band-limiting correction.
        const double x = unit->bank.output() + waveAt (p, unit->width, unit->amplitude);

        // Two trapezoidal one-poles whose cutoff follows the played frequency.
        const double fc = kelClamp (freq * brightness, 20.0, 0.45 * sr);
        // Prewarped gain. For fc = 4510 Hz at 48000 Hz, k ≈ 0.304 and gain ≈ 0.233.
        const double k = std::tan (kKelPi * fc / sr);
        const double gain = k / (1.0 + k);
        // Each stage computes e = (x - s) G, y = s + e, and then s = y + e.
        double e = (x - unit->lp1) * gain;
        const double y1 = unit->lp1 + e;
        unit->lp1 = kelFlush (y1 + e);
        e = (y1 - unit->lp2) * gain;
        double y = unit->lp2 + e;
        unit->lp2 = kelFlush (y + e);

        // Band-passed noise, strongest in a window around the middle of the two jumps.
        const double r = unit->rng.drawBipolar();
        // The draw above happens every sample regardless of the amount, so the jitter draws that
        // follow do not depend on whether noise is on.
        if (noise > 0.0)
        {
            const double half = 0.5 * unit->width;
            // The window centres midway between the two jumps and is at least 0.075 of a period
            // wide. With width 0.12 the centre is 0.56 and the span is 0.09.
            const double span = 1.5 * std::max (half, 0.05);
            double d = std::abs (p - (0.5 + half));
            // Distance around the period circle, so a phase just past the wrap still counts as
            // near a centre close to 1.
            d = std::min (d, 1.0 - d);
            // A raised cosine falls from 1 at the centre to 0.2 at the edge of the span, and the
            // window stays 0.2 outside it.
            const double window = d < span ? 0.2 + 0.8 * 0.5 * (1.0 + std::cos (kKelPi * d / span)) : 0.2;

            unit->noiseLow += (r - unit->noiseLow) * unit->noiseHpCoef;
            // High-pass as the input minus a 1 kHz one-pole. When that one-pole is tiny it is
            // zeroed and the raw draw passes.
            double high = r - unit->noiseLow;
            if (std::abs (unit->noiseLow) < kKelFlushLevel)
            {
                unit->noiseLow = 0.0;
                high = r;
            }
            unit->noiseLp = kelFlush (unit->noiseLp + unit->noiseLpCoef * (high - unit->noiseLp));
            y += unit->noiseLp * window * noise * 0.25 * unit->amplitude;
        }

        // Computes y[n] - y[n-1] + R out[n-1], which removes the offset the jumps and jitter
        // leave.
        double result = kelFlush (unit->dcCoef * unit->dcOut + (y - unit->dcIn));
        unit->dcIn = y;
        unit->dcOut = result;

        // Any non-finite value in the output, either filter or the bank would otherwise persist,
        // so all state restarts.
        if (!kelIsFinite (result) || !kelIsFinite (unit->lp1) || !kelIsFinite (unit->lp2) || !unit->bank.isFinite())
        {
            resetState (unit);
            result = 0.0;
        }
        out[i] = static_cast<float> (result);
    }
}
