/*
 * Runs the KelString unit. The constructor takes one real-time block holding two string lines and
 * a pickup line, each long enough for 20 Hz at the unit's rate. The next function then works
 * sample by sample. It clamps every input and updates a tension envelope from the first string's
 * last output. It derives loss and dispersion coefficients, then runs two loops. Each loop reads
 * an integer tap, applies a fractional all-pass, a one-pole loss and two optional dispersion
 * all-passes, scales by the decay gain and pushes the result back with the excitation added. The
 * weighted sum passes through a pickup comb and a DC blocker. A non-finite result or loss state
 * zeroes every state.
 */
#include "KelString.h"

#include "KelMath.h"
#include "KelRealTimeBlock.h"
#include "KelUnitFrame.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double kReferenceRate = 48000.0; // the rate the loss and dispersion settings are voiced at
    constexpr double kMinHz = 20.0;
    constexpr double kMaxHzPerRate = 0.35;
    constexpr uint64_t kLineExtra = 16;
    constexpr double kPickupSpan = 0.55; // of the longest period
    constexpr double kRatio[2] = { 1.0, 0.99982 };
    constexpr double kDecayScale[2] = { 1.0, 1.55 };
    constexpr double kWeight[2] = { 1.0, 0.42 };
    constexpr double kMaxLoopGain = 0.9999;
    constexpr double kLineLimit = 8.0;
    constexpr double kActive = 1e-6;
    constexpr double kShortestLoop = 2.5;
    constexpr double kMaxPitchEnvelope = 1.5;

    enum Input
    {
        kExcitation,
        kFrequency,
        kDecay,
        kDamping,
        kDispersion,
        kPosition,
        kTension,
        kMute
    };

    // NaN and infinite inputs take the fallback; finite ones are clamped into [lo, hi].
    double parameter (double x, double lo, double hi, double fallback) noexcept
    {
        return std::isfinite (x) ? kelClamp (x, lo, hi) : fallback;
    }

    void reset (KelString* unit) noexcept
    {
        unit->strings[0].clear();
        unit->strings[1].clear();
        unit->pickup.clear();
        for (int i = 0; i < 2; ++i)
        {
            unit->loss[i] = 0.0;
            unit->disp1In[i] = unit->disp1Out[i] = 0.0;
            unit->disp2In[i] = unit->disp2Out[i] = 0.0;
            unit->tuneIn[i] = unit->tuneOut[i] = 0.0;
            unit->last[i] = 0.0;
        }
        unit->envelope = 0.0;
        unit->dcIn = unit->dcOut = 0.0;
    }

    // First-order all-pass: out = c in + in1 - c out1.
    double allPass (double in, double c, double& in1, double& out1) noexcept
    {
        const double out = kelFlush (c * in + in1 - c * out1);
        in1 = in;
        out1 = out;
        return out;
    }

    // The all-pass coefficient that delays by the fraction phi.
    double tuningCoefficient (double phi) noexcept
    {
        // The two end constants equal (1 - phi)/(1 + phi) at phi = 0.15 and at phi = 1.25, so the
        // coefficient is continuous. For example, phi = 0.5 gives 1/3.
        if (phi < 0.15)
            return 0.7391304347826088;
        if (phi > 1.25)
            return -0.1111111111111111;
        return (1.0 - phi) / (1.0 + phi);
    }
} // namespace

KelStringLengths KelString_lengths (double sampleRate) noexcept
{
    KelStringLengths l;
    // At 48000 Hz this gives 2400 + 16 = 2416 samples per string line and 1320 + 16 = 1336 for the
    // pickup.
    l.string = static_cast<uint64_t> (std::ceil (sampleRate / kMinHz)) + kLineExtra;
    l.pickup = static_cast<uint64_t> (std::ceil (kPickupSpan * sampleRate / kMinHz)) + kLineExtra;
    return l;
}

// At 48000 Hz the pieces start at 0, 9664 and 19328, all multiples of 16 already. The block ends
// at 19328 + 5344 = 24672 bytes.
uint64_t KelString_memSize (double sampleRate) noexcept
{
    const KelStringLengths l = KelString_lengths (sampleRate);
    KelBlockLayout layout;
    layout.addFloats (l.string);
    layout.addFloats (l.string);
    layout.addFloats (l.pickup);
    return layout.end;
}

void KelString_Ctor (KelString* unit)
{
    unit->rtBlock = nullptr;
    unit->rtBlockSize = 0;
    // The stamp, the null block and the detached lines are set before the wiring check can return.
    // A destructor after an early return then finds a stamped record with nothing to free.
    kelMarkConstructed (unit, unit->constructed);
    unit->strings[0].detach();
    unit->strings[1].detach();
    unit->pickup.detach();
    unit->sampleRate = 48000.0;
    if (! kelCheckWiring (unit, "KelString", 8, 1))
        return;

    const double sr = kelRealTimeUnitRate (unit);
    const KelStringLengths l = KelString_lengths (sr);
    unit->rtBlockSize = KelString_memSize (sr);
    unit->rtBlock = kelAllocBlock (unit, unit->rtBlockSize);
    unit->mOutBuf[0][0] = 0.0f;

    KelBlockCarver carver (unit->rtBlock, unit->rtBlockSize);
    float* first = carver.take<float> (l.string);
    float* second = carver.take<float> (l.string);
    float* pickup = carver.take<float> (l.pickup);
    // Both conditions are tested: a null block fails every take, and a non-null block can still be
    // too small for the pieces.
    if (unit->rtBlock == nullptr || ! carver.fits())
    {
        kelRealTimeFailure (unit, "KelString", unit->rtBlockSize,
                            reinterpret_cast<UnitCalcFunc> (&KelString_next_clear));
        return;
    }
    unit->strings[0].assign (first, l.string);
    unit->strings[1].assign (second, l.string);
    unit->pickup.assign (pickup, l.pickup);

    unit->sampleRate = sr;
    // Each is a one-pole step with a 2 ms or 80 ms time constant. At 48000 Hz, 2 ms is 96 samples,
    // so attack is 1 - exp(-1/96) ≈ 0.0104.
    unit->attack = 1.0 - std::exp (-1.0 / (0.002 * sr));
    unit->release = 1.0 - std::exp (-1.0 / (0.08 * sr));
    // At 48000 Hz the pole is 1 - 2π·12/48000 ≈ 0.99843.
    unit->dcPole = 1.0 - kKelTwoPi * 12.0 / sr;
    reset (unit);
    kelFinishConstruction (unit, unit->params, &KelString_next);
}

void KelString_next (KelString* unit, int numSamples)
{
    kelBeginBlock (unit->params, unit, numSamples);
    float* out = unit->mOutBuf[0];
    const double sr = unit->sampleRate;
    const double maxHz = kMaxHzPerRate * sr;
    const KelParam* p = unit->params;

    for (int i = 0; i < numSamples; ++i)
    {
        const double x = parameter (p[kExcitation].at (i), -INFINITY, INFINITY, 0.0);
        const double rawF = p[kFrequency].at (i);
        // At 48000 Hz maxHz is 16800. A non-finite frequency falls back to 220 Hz.
        const double f = std::isfinite (rawF) ? kelClamp (rawF, kMinHz, maxHz) : std::min (220.0, maxHz);
        const double t0 = parameter (p[kDecay].at (i), 0.02, 30.0, 3.0);
        const double h = parameter (p[kDamping].at (i), 0.0, 1.0, 0.2);
        const double d = parameter (p[kDispersion].at (i), 0.0, 1.0, 0.25);
        const double pos = parameter (p[kPosition].at (i), 0.02, 0.5, 0.15);
        const double tau = 0.022 * parameter (p[kTension].at (i), 0.0, 1.0, 0.2);
        const double mute = parameter (p[kMute].at (i), 0.0, 1.0, 0.0);

        // The pitch rises with the first string's amplitude.
        const double y = std::abs (unit->last[0]);
        // The envelope rises with the attack step while the amplitude exceeds it and falls with
        // the release step otherwise.
        unit->envelope += (y - unit->envelope) * (y > unit->envelope ? unit->attack : unit->release);
        unit->envelope = kelFlush (unit->envelope);

        // tau is at most 0.022 and the envelope counts up to 1.5, so the pitch rises by at most
        // 3.3%.
        const double fm = f * (1.0 + tau * std::min (kMaxPitchEnvelope, unit->envelope));
        double freq = kMinHz, brightness = 1.0;
        // Below 20 Hz the frequency holds at 20 Hz with brightness 1. Otherwise brightness is 1 up
        // to 440 Hz, sqrt(0.5) ≈ 0.707 at 880 Hz, and floors at sqrt(0.2) ≈ 0.447 from 2200 Hz.
        if (! (fm < kMinHz))
        {
            freq = std::min (fm, maxHz);
            brightness = std::sqrt (kelClamp (440.0 / freq, 0.2, 1.0));
        }

        // With damping 0.2, no mute and brightness 1, a = 0.088 + 0.06 = 0.148.
        double a = kelClamp ((0.44 * h + 0.06 + 0.22 * mute) * brightness, 0.02, 0.72);
        double c = 0.0;
        if (sr == kReferenceRate)
        {
            c = d > kActive ? 0.4 * d : 0.0;
        }
        else
        {
            // Away from 48000 Hz the loss pole is raised to the rate ratio: at 96000 Hz, 0.148
            // becomes sqrt(0.148) ≈ 0.385. The dispersion coefficient scales with the ratio's
            // square root.
            a = kelClamp (std::pow (a, kReferenceRate / sr), 0.01, 0.92);
            c = d > kActive ? kelClamp (0.4 * d * std::sqrt (kReferenceRate / sr), 0.0, 0.65) : 0.0;
        }
        // At 440 Hz with no mute, the decay equals t0. Full mute leaves 1.5% of it plus 25 ms.
        const double decay =
            (1.0 - 0.985 * mute) * t0 * std::pow (kelClamp (freq / 440.0, 0.1, 8.0), -0.35) + 0.025 * mute;

        double sum = 0.0;
        for (int s = 0; s < 2; ++s)
        {
            KelDelayLine& line = unit->strings[s];
            const double fs = freq * kRatio[s];
            const double w = kKelTwoPi * fs / sr;
            const double sinW = std::sin (w), cosW = std::cos (w);
            // The loss filter's and both dispersion all-passes' phase delays at the loop frequency
            // are subtracted. The whole loop then lasts sr/fs samples.
            const double lossDelay = std::atan2 (a * sinW, 1.0 - a * cosW) / w;
            const double dispersionDelay =
                c > kActive ? std::atan2 ((1.0 - c * c) * sinW, (1.0 + c * c) * cosW + 2.0 * c) / w : 0.0;
            const double loop = sr / fs - lossDelay - 2.0 * dispersionDelay;

            uint64_t tap = 2;
            double k = 1.0 / 3.0;
            // Short loops use tap 2 and k = 1/3, which is tuningCoefficient(0.5).
            if (! (loop < kShortestLoop))
            {
                const double length = std::min (loop, static_cast<double> (line.size - 4));
                // Subtracting 0.2 before flooring keeps the fractional part in [0.2, 1.2). A
                // length of 109.09 gives tap 108 and phi 1.09, so k ≈ -0.043.
                const double whole = std::floor (length - 0.2);
                tap = whole < 2.0 ? 2 : static_cast<uint64_t> (whole);
                k = tuningCoefficient (length - static_cast<double> (tap));
            }

            const double tapped = line.behind (tap - 1); // pushed tap samples ago
            // This is the first-order all-pass out = k·in + in1 - k·out1, regrouped around the
            // tapped sample.
            const double v = kelFlush (k * (tapped - unit->tuneOut[s]) + unit->tuneIn[s]);
            unit->tuneIn[s] = kelFlush (tapped);
            unit->tuneOut[s] = v;

            unit->loss[s] = kelFlush ((1.0 - a) * v + a * unit->loss[s]);
            double ys = unit->loss[s];
            if (c > kActive)
            {
                ys = allPass (ys, c, unit->disp1In[s], unit->disp1Out[s]);
                ys = allPass (ys, c, unit->disp2In[s], unit->disp2Out[s]);
            }

            // One pass of the loop takes 1/fs seconds, so after decay·kDecayScale seconds the gain
            // has compounded to 10^-3, which is -60 dB. For fs = 440 and 3 s, the gain is about
            // 0.99478. The second string decays 1.55 times longer, and 0.9999 caps both.
            const double gain = std::min (kMaxLoopGain, std::pow (10.0, -3.0 / (fs * decay * kDecayScale[s])));
            // Clamping to ±8 bounds what circulates in the line.
            line.push (static_cast<float> (kelClamp (kelFlush (gain * ys + x), -kLineLimit, kLineLimit)));
            unit->last[s] = ys;
            sum += kWeight[s] * ys;
        }

        unit->pickup.push (static_cast<float> (sum));
        // At 440 Hz with position 0.15, the comb reads about 16.36 samples back. The clamp keeps
        // the cubic read inside the line.
        const double comb =
            unit->pickup.readCubic (kelClamp (sr / freq * pos, 1.0, static_cast<double> (unit->pickup.size - 3)));
        const double z = (sum - 0.85 * comb) * 0.72;

        // The DC blocker computes y = pole·y1 + x - x1. Results below the flush level become exact
        // zero, in the output and in the state.
        double result = unit->dcPole * unit->dcOut + z - unit->dcIn;
        unit->dcIn = kelFlush (z);
        if (std::abs (result) < kKelFlushLevel)
            result = unit->dcOut = 0.0;
        else
            unit->dcOut = result;

        float stored = static_cast<float> (result);
        // Checking the loss states as well as the output catches a loop that has gone non-finite
        // before it reaches the output.
        if (! std::isfinite (stored) || ! std::isfinite (unit->loss[0]) || ! std::isfinite (unit->loss[1]))
        {
            reset (unit);
            stored = 0.0f;
        }
        out[i] = stored;
    }
}

// Installed when the block could not be had: every output stays silent.
void KelString_next_clear (KelString* unit, int numSamples)
{
    kelClearOutputs (unit, numSamples);
}

// Only a stamped record frees its block; the check also clears the stamp.
void KelString_Dtor (KelString* unit)
{
    if (kelTakeConstructed (unit, unit->constructed))
        kelFreeBlock (unit, unit->rtBlock);
}
