/*
 * Runs a stereo tape-style echo one sample at a time. Inputs are first made finite and clamped.
 * Each delay time glides toward its target, four oscillators add wow and flutter to a cubic read
 * from each line, and that read passes a tone low-pass, a high-pass and optional tanh saturation.
 * The wet signals are cross-fed and written back with feedback, a dry-level envelope ducks them,
 * and the mix blends dry and wet. Both lines are carved in order from one real-time block whose
 * size KelDelay_memSize gives, and any non-finite result resets lines, filters and envelope.
 */
#include "KelDelay.h"

#include "KelMath.h"
#include "KelRealTimeBlock.h"
#include "KelUnitFrame.h"

#include <algorithm>
#include <cmath>

namespace
{
    // Two seconds of delay plus the widest modulation, depth 1 × (0.0022 + 0.00025) s = 2.45 ms,
    // with a little to spare.
    constexpr double kLineSpan = 2.0028; // seconds: the longest time plus the modulation
    // Keeps the longest read, 2 s plus modulation, below readCubic's limit of size - 3. At 48 kHz
    // that read is 96117.6 samples against a limit of 96148.
    constexpr uint64_t kLineExtra = 16;
    constexpr double kWowDepth = 0.0022;      // seconds at full depth
    constexpr double kFlutterDepth = 0.00025; // seconds at full depth
    constexpr double kLfoHz[4] = { 0.41, 0.47, 5.3, 6.1 };
    // Starting phases as fractions of a turn; the constructor scales them by two pi.
    constexpr double kLfoTurns[4] = { 0.12, 0.63, 0.27, 0.81 };
    constexpr int32 kRenormalisePeriod = 64;
    // Below this, drive skips tanh and ducking skips the gain division, which leaves the repeats
    // unchanged.
    constexpr double kActive = 1e-6; // drive and ducking below this are off

    // Indices into params, in the input order listed in KelDelay.h.
    enum Input
    {
        kLeft,
        kRight,
        kTimeLeft,
        kTimeRight,
        kFeedback,
        kTone,
        kHighPass,
        kDepth,
        kDrive,
        kCross,
        kDucking,
        kMix
    };

    // The input clamped, or its default when it is not finite.
    double parameter (double x, double lo, double hi, double fallback) noexcept
    {
        // NaN and infinities take the default rather than a clamped edge.
        return std::isfinite (x) ? kelClamp (x, lo, hi) : fallback;
    }

    double signal (float x) noexcept
    {
        return std::isfinite (x) ? x : 0.0;
    }

    // Sets delay to -1 so that the next sample jumps straight to its target time instead of
    // gliding up from zero.
    void reset (KelDelay* unit) noexcept
    {
        unit->lines[0].clear();
        unit->lines[1].clear();
        for (int s = 0; s < 2; ++s)
        {
            unit->tone[s] = 0.0;
            unit->highPass[s] = 0.0;
            unit->delay[s] = -1.0;
        }
        unit->envelope = 0.0;
        unit->counter = 0;
    }

    // One-pole toward x; the filter's output is returned.
    double onePole (double& state, double x, double step) noexcept
    {
        state = kelFlush (state + (x - state) * step);
        return state;
    }
} // namespace

uint64_t KelDelay_lineLength (double sampleRate) noexcept
{
    // For example, at 48 kHz ceil(2.0028 × 48000) = 96135, plus 16 gives 96151 samples.
    return static_cast<uint64_t> (std::ceil (kLineSpan * sampleRate)) + kLineExtra;
}

uint64_t KelDelay_memSize (double sampleRate) noexcept
{
    // The two float arrays must be laid out in the same order as the carver takes them in the
    // constructor.
    KelBlockLayout layout;
    layout.addFloats (KelDelay_lineLength (sampleRate));
    layout.addFloats (KelDelay_lineLength (sampleRate));
    return layout.end;
}

void KelDelay_Ctor (KelDelay* unit)
{
    // Set before any early return, so a failed wiring check leaves a null block and two lines
    // without data.
    unit->rtBlock = nullptr;
    unit->rtBlockSize = 0;
    kelMarkConstructed (unit, unit->constructed);
    unit->lines[0].detach();
    unit->lines[1].detach();
    unit->sampleRate = 48000.0;
    if (! kelCheckWiring (unit, "KelDelay", 12, 2))
        return;

    const double sr = kelRealTimeUnitRate (unit);
    unit->rtBlockSize = KelDelay_memSize (sr);
    unit->rtBlock = kelAllocBlock (unit, unit->rtBlockSize);
    unit->mOutBuf[0][0] = 0.0f;
    unit->mOutBuf[1][0] = 0.0f;

    const uint64_t length = KelDelay_lineLength (sr);
    KelBlockCarver carver (unit->rtBlock, unit->rtBlockSize);
    float* left = carver.take<float> (length);
    float* right = carver.take<float> (length);
    // Either the allocation failed or the carved lines overran the block. Both cases switch to the
    // calc function that only clears the outputs.
    if (unit->rtBlock == nullptr || ! carver.fits())
    {
        kelRealTimeFailure (unit, "KelDelay", unit->rtBlockSize, reinterpret_cast<UnitCalcFunc> (&KelDelay_next_clear));
        return;
    }
    unit->lines[0].assign (left, length);
    unit->lines[1].assign (right, length);

    unit->sampleRate = sr;
    // One-pole steps 1 - exp(-1/(τ·SR)); for 60 ms at 48 kHz the step is about 3.47e-4 per sample.
    unit->k60 = 1.0 - std::exp (-1.0 / (0.06 * sr));
    unit->k5 = 1.0 - std::exp (-1.0 / (0.005 * sr));
    unit->k180 = 1.0 - std::exp (-1.0 / (0.18 * sr));
    for (int k = 0; k < 4; ++k)
    {
        unit->lfo[k].setFrequency (kLfoHz[k], sr);
        unit->lfo[k].setPhase (kKelTwoPi * kLfoTurns[k]);
    }
    // Zeroes both carved lines before the first read.
    reset (unit);
    kelFinishConstruction (unit, unit->params, &KelDelay_next);
}

void KelDelay_next (KelDelay* unit, int numSamples)
{
    kelBeginBlock (unit->params, unit, numSamples);
    float* outL = unit->mOutBuf[0];
    float* outR = unit->mOutBuf[1];
    const double sr = unit->sampleRate;
    const KelParam* p = unit->params;

    for (int i = 0; i < numSamples; ++i)
    {
        const double dryL = signal (p[kLeft].at (i));
        const double dryR = signal (p[kRight].at (i));
        const double times[2] = { parameter (p[kTimeLeft].at (i), 0.001, 2.0, 0.375),
                                  parameter (p[kTimeRight].at (i), 0.001, 2.0, 0.375) };
        const double feedback = parameter (p[kFeedback].at (i), 0.0, 0.98, 0.42);
        const double tone = parameter (p[kTone].at (i), 0.0, 1.0, 0.35);
        const double highPassHz = parameter (p[kHighPass].at (i), 20.0, 2000.0, 120.0);
        const double depth = parameter (p[kDepth].at (i), 0.0, 1.0, 0.25);
        const double drive = parameter (p[kDrive].at (i), 0.0, 1.0, 0.2);
        const double cross = parameter (p[kCross].at (i), 0.0, 1.0, 0.5);
        const double ducking = parameter (p[kDucking].at (i), 0.0, 1.0, 0.0);
        const double mix = parameter (p[kMix].at (i), 0.0, 1.0, 0.3);

        for (int s = 0; s < 2; ++s)
        {
            const double target = times[s] * sr;
            if (unit->delay[s] < 0.0)
                unit->delay[s] = target;
            // A time of 0.375 s at 48 kHz gives a target of 18000 samples, approached with the 60
            // ms step.
            unit->delay[s] += (target - unit->delay[s]) * unit->k60;
        }

        // Counted unsigned, so the count wraps instead of overflowing.
        unit->counter = static_cast<int32> (static_cast<uint32> (unit->counter) + 1u);
        if (unit->counter % kRenormalisePeriod == 0)
            for (auto& lfo : unit->lfo)
                lfo.renormalise();
        double sines[4];
        for (int k = 0; k < 4; ++k)
        {
            sines[k] = unit->lfo[k].value();
            unit->lfo[k].advance();
        }

        // Tone 0 gives 18 kHz and tone 1 gives 18000·2^-4.9 ≈ 603 Hz; the default 0.35 gives about
        // 5.5 kHz. The result is kept between 100 Hz and 0.45·SR.
        const double toneHz = kelClamp (18000.0 * std::exp2 (-4.9 * tone), 100.0, 0.45 * sr);
        const double toneStep = 1.0 - std::exp (-kKelTwoPi * toneHz / sr);
        const double highStep = 1.0 - std::exp (-kKelTwoPi * std::min (highPassHz, 0.45 * sr) / sr);
        // k runs from 1 to 4.5. Dividing tanh(k w) by k keeps the slope at 1 near zero, so drive
        // adds only saturation and no gain.
        const double k = 1.0 + 3.5 * drive;

        double wet[2];
        for (int s = 0; s < 2; ++s)
        {
            // Modulation is bounded by half the distance of the delay above 1 sample, so delay + m
            // stays at least 1 and short times cannot read before the newest sample.
            const double limit = std::max (0.0, (unit->delay[s] - 1.0) / 2.0);
            const double m =
                kelClamp (depth * sr * (kWowDepth * sines[s] + kFlutterDepth * sines[2 + s]), -limit, limit);
            const double y = unit->lines[s].readCubic (unit->delay[s] + m);
            const double low = onePole (unit->tone[s], y, toneStep);
            // The high-pass is the low part minus its own one-pole low-pass.
            const double w = low - onePole (unit->highPass[s], low, highStep);
            wet[s] = drive > kActive ? std::tanh (k * w) / k : w;
        }

        // With cross 0 each line takes its own dry signal and its own repeats. With cross 1 the
        // left line takes the mono dry signal, the right line takes none, and each line is fed the
        // other's repeats, which gives ping-pong.
        const double mono = 0.5 * (dryL + dryR);
        const double intoLeft =
            cross * mono + (1.0 - cross) * dryL + feedback * ((1.0 - cross) * wet[0] + cross * wet[1]);
        const double intoRight = (1.0 - cross) * dryR + feedback * ((1.0 - cross) * wet[1] + cross * wet[0]);
        // Pushed after both reads, so the read at delay d uses samples written on earlier samples
        // only.
        unit->lines[0].push (static_cast<float> (kelFlush (intoLeft)));
        unit->lines[1].push (static_cast<float> (kelFlush (intoRight)));

        const double level = std::max (std::abs (dryL), std::abs (dryR));
        // Follows the louder dry channel, using the 5 ms step while rising and the 180 ms step
        // while falling.
        onePole (unit->envelope, level, level > unit->envelope ? unit->k5 : unit->k180);
        double wetL = wet[0], wetR = wet[1];
        if (ducking > kActive)
        {
            // At full ducking an envelope of 1 scales the repeats by 1/9, about -19 dB.
            const double duck = 1.0 / (1.0 + 8.0 * ducking * unit->envelope);
            wetL *= duck;
            wetR *= duck;
        }

        // Tested as stored: a finite double beyond the float range would write an infinity.
        const float left = static_cast<float> (dryL + (wetL - dryL) * mix);
        const float right = static_cast<float> (dryR + (wetR - dryR) * mix);
        // The wet values are checked as well, because their state feeds the lines and filters even
        // when mix is 0.
        if (! std::isfinite (left) || ! std::isfinite (right) || ! std::isfinite (wet[0]) || ! std::isfinite (wet[1]))
        {
            reset (unit);
            outL[i] = outR[i] = 0.0f;
            continue;
        }
        outL[i] = left;
        outR[i] = right;
    }
}

void KelDelay_next_clear (KelDelay* unit, int numSamples)
{
    kelClearOutputs (unit, numSamples);
}

void KelDelay_Dtor (KelDelay* unit)
{
    // The block is freed only when this record carries the constructor's stamp.
    if (kelTakeConstructed (unit, unit->constructed))
        kelFreeBlock (unit, unit->rtBlock);
}
