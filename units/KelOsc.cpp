#include "KelOsc.h"

#include "KelMath.h"
#include "KelUnitFrame.h"

#include "SC_Rate.h"

#include <algorithm>

namespace
{
constexpr double kMaxIncrement = 0.49;
constexpr double kMinWidth = 0.005;
constexpr double kMaxWidth = 0.995;

struct NaiveSample
{
    double value, slope; // slope per unit phase
};

// The weighted sum of the four naive shapes at phase p; shapes of weight 0 are skipped so a
// NaN width cannot reach a pure sine or sawtooth. The slope is only needed at sync resets.
NaiveSample naiveAt (double p, double w, const KelOscWeights& weights, bool withSlope) noexcept
{
    NaiveSample sum{0.0, 0.0};
    if (weights.sine != 0.0)
    {
        sum.value += weights.sine * kelSinCycle (p);
        if (withSlope)
            sum.slope += weights.sine * kKelTwoPi * std::cos (kKelTwoPi * p);
    }
    if (weights.triangle != 0.0)
    {
        const double u = kelFrac (p + 0.5 * w);
        if (u < w)
        {
            sum.value += weights.triangle * (2.0 * u / w - 1.0);
            sum.slope += weights.triangle * (2.0 / w);
        }
        else
        {
            sum.value += weights.triangle * (1.0 - 2.0 * (u - w) / (1.0 - w));
            sum.slope += weights.triangle * (-2.0 / (1.0 - w));
        }
    }
    if (weights.saw != 0.0)
    {
        sum.value += weights.saw * (2.0 * kelFrac (p + 0.5) - 1.0);
        sum.slope += weights.saw * 2.0;
    }
    if (weights.pulse != 0.0)
    {
        const double u = kelFrac (p + w - 0.5);
        sum.value += weights.pulse * (u < w ? 2.0 * (1.0 - w) : -2.0 * w);
    }
    return sum;
}

// A point of the cycle where the naive waveform jumps or bends.
struct Event
{
    double position, step, slopeChange;
};

constexpr int kNumEvents = 4;

void buildEvents (double w, const KelOscWeights& weights, Event (&events)[kNumEvents]) noexcept
{
    const double bend = weights.triangle != 0.0 ? (2.0 / w + 2.0 / (1.0 - w)) * weights.triangle : 0.0;
    events[0] = {kelFrac (1.0 - 0.5 * w), 0.0, bend};             // triangle trough
    events[1] = {0.5 * w, 0.0, -bend};                            // triangle peak
    events[2] = {0.5, -2.0 * (weights.saw + weights.pulse), 0.0}; // sawtooth and pulse fall
    events[3] = {kelFrac (0.5 - w), 2.0 * weights.pulse, 0.0};    // pulse rise
}

// Adds a corner's two-sample cubic correction: the part before the current instant goes to
// the sample written now, the rest to the one computed now.
void addCorner (KelOsc* unit, double slopeStep, double t) noexcept
{
    unit->corrCur += slopeStep * t * t * t / 6.0;
    const double rest = 1.0 - t;
    unit->corrNext += slopeStep * rest * rest * rest / 6.0;
}

// Corrections of every event crossed by the phase segment from p0 moving by `advance`; t0 is
// the time from the segment's end to the current instant, inc the phase step per sample.
void KelOsc_addCorrections (KelOsc* unit, double w, double p0, double advance, double t0, double inc,
                            const KelOscWeights& weights) noexcept
{
    if (advance == 0.0 || inc == 0.0)
        return;

    Event events[kNumEvents];
    buildEvents (w, weights, events);
    const double end = p0 + advance;
    const double speed = std::abs (inc);

    for (const auto& e : events)
    {
        if (e.step == 0.0 && e.slopeChange == 0.0)
            continue;

        const double candidates[2] = {advance > 0.0 ? e.position : e.position - 1.0,
                                      advance > 0.0 ? e.position + 1.0 : e.position};
        for (const double a : candidates)
        {
            const bool crossed = advance > 0.0 ? (p0 < a && a <= end) : (end < a && a <= p0);
            if (!crossed)
                continue;

            double t = kelClamp (std::abs (end - a) / speed + t0, 0.0, 1.0);
            if (std::isnan (t))
                t = 0.0;
            if (e.step != 0.0)
                unit->bank.addStep (advance > 0.0 ? e.step : -e.step, t);
            const double s = e.slopeChange * speed;
            if (e.slopeChange != 0.0 && s != 0.0)
                addCorner (unit, s, t);
        }
    }
}

void resetState (KelOsc* unit) noexcept
{
    unit->phase = 0.0;
    unit->syncPhase = 0.0;
    unit->pending = 0.0;
    unit->corrCur = 0.0;
    unit->corrNext = 0.0;
    unit->bank.clear();
}
} // namespace

KelOscWeights KelOsc_weights (double s) noexcept
{
    if (!(s >= 0.0))
        return {1.0, 0.0, 0.0, 0.0};
    if (s > 3.0)
        return {0.0, 0.0, 0.0, 1.0};

    double w[4] = {0.0, 0.0, 0.0, 0.0};
    const int whole = static_cast<int> (s);
    const double fraction = s - whole;
    w[whole] = 1.0 - fraction;
    if (whole < 3)
        w[whole + 1] = fraction;
    return {w[0], w[1], w[2], w[3]};
}

void KelOsc_Ctor (KelOsc* unit)
{
    if (!kelCheckWiring (unit, "KelOsc", 4, 1))
        return;
    unit->sampleRate = unit->mRate->mSampleRate;
    resetState (unit);
    unit->bank.init (unit->sampleRate);
    kelFinishConstruction (unit, unit->params, &KelOsc_next);
}

void KelOsc_next (KelOsc* unit, int numSamples)
{
    kelBeginBlock (unit->params, unit, numSamples);
    float* out = unit->mOutBuf[0];
    const double sr = unit->sampleRate;

    for (int i = 0; i < numSamples; ++i)
    {
        const double freq = unit->params[0].at (i);
        const double shape = unit->params[1].at (i);
        const double width = unit->params[2].at (i);
        const double sync = unit->params[3].at (i);

        const double inc = kelClamp (freq / sr, -kMaxIncrement, kMaxIncrement);
        const double w = kelClamp (width, kMinWidth, kMaxWidth);
        const KelOscWeights weights = KelOsc_weights (shape);

        unit->bank.advance();
        unit->corrCur = 0.0;
        unit->corrNext = 0.0;

        bool reset = false;
        if (sync > 0.0)
        {
            const double m = std::min (sync / sr, kMaxIncrement);
            unit->syncPhase += m;
            if (unit->syncPhase >= 1.0)
            {
                reset = true;
                unit->syncPhase = kelFrac (unit->syncPhase);
                const double tAfter = kelClamp (unit->syncPhase / m, 0.0, 1.0);

                // The old cycle up to the reset, the jump and bend back to phase 0, then the new cycle.
                KelOsc_addCorrections (unit, w, unit->phase, (1.0 - tAfter) * inc, tAfter, inc, weights);
                const double reached = kelFrac (unit->phase + (1.0 - tAfter) * inc);
                const NaiveSample atReset = naiveAt (reached, w, weights, true);
                const NaiveSample atZero = naiveAt (0.0, w, weights, true);
                if (atZero.value - atReset.value != 0.0)
                    unit->bank.addStep (atZero.value - atReset.value, tAfter);
                const double bend = (atZero.slope - atReset.slope) * inc;
                if (bend != 0.0)
                    addCorner (unit, bend, tAfter);
                KelOsc_addCorrections (unit, w, 0.0, tAfter * inc, 0.0, inc, weights);
                unit->phase = kelFrac (tAfter * inc);
            }
        }
        if (!reset)
        {
            KelOsc_addCorrections (unit, w, unit->phase, inc, 0.0, inc, weights);
            unit->phase = kelFrac (unit->phase + inc);
        }

        const double value = unit->pending + unit->corrCur;
        unit->pending = unit->bank.output() + naiveAt (unit->phase, w, weights, false).value + unit->corrNext;

        if (!kelIsFinite (value) || !kelIsFinite (unit->pending) || !unit->bank.isFinite())
        {
            resetState (unit);
            out[i] = 0.0f;
        }
        else
        {
            out[i] = static_cast<float> (value);
        }
    }
}
