/*
 * Runs a stereo resonator in three stages: fixed mode specifications, a filter design built from
 * them, and a per-sample loop over that design. KelBody_initModes fills the specifications once.
 * KelBody_design turns size, variation and note into per-channel coefficients, a level
 * normalisation and a note-compensation target, and redoes only the parts whose inputs moved.
 * KelBody_processSample runs the modes, the direct path and the output high-pass on the shared
 * KelBodyCore. The constructor needs this order: set the -1 sentinels, fill the modes, design,
 * clear the states, then design again from the inputs; each block redesigns from the inputs' first
 * samples before any sample runs.
 */
#include "KelBody.h"

#include "KelMath.h"
#include "KelNoise.h"
#include "KelUGens.h"
#include "KelUnitFrame.h"

#include "SC_InterfaceTable.h"
#include "SC_Rate.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace
{
// Fixed seed, so every instance draws the same 36 modes.
constexpr uint32 kModeSeed = 309664369u;
constexpr int kFixedModes = 4;
constexpr int kDrawnModes = kKelBodyModes - kFixedModes;
// A size or variation change smaller than this keeps the current banks.
constexpr double kChangeThreshold = 0.0001;
// Relative note tolerance: with a stored note of 440 Hz, 441 Hz (0.23% off) keeps the old target
// but 443 Hz (0.68%) recomputes it.
constexpr double kNoteTolerance = 0.005;
constexpr int kFlushInterval = 64;
// Modes at or above this share are switched off, and the direct-path cutoff, the normalisation
// band and the harmonics are capped here.
constexpr double kHighestShare = 0.45; // of the sample rate
constexpr double kDirectCutoff = 5000.0;
constexpr double kDirectLevel = 0.6;
constexpr double kHighPassCutoff = 165.0;
constexpr double kHighPassQ = 0.7;
constexpr double kSmoothTime = 0.02;
constexpr int kNormPoints = 96;
constexpr int kHarmonics = 64;
constexpr double kMinCompensation = 0.35481338923357547; // -9 dB
constexpr double kMaxCompensation = 2.8183829312644537;  // +9 dB

// The four low body modes: {Hz, Q, gain, detune spread, gain spread}.
constexpr KelBodyModeSpec kFixed[kFixedModes] = {
    {275.0, 18.0, 1.0, 0.7589328289031982, 0.09065103530883789},
    {405.0, 24.0, -0.55, -0.2118622064590454, -0.9992897510528564},
    {460.0, 22.0, 0.95, 0.895926833152771, 0.9909459352493286},
    {540.0, 20.0, -0.85, 0.08265113830566406, -0.8558013439178467},
};

// The drawn modes' level shape over log2 of the frequency.
constexpr double kDipCentre = 10.228818690495881;   // log2(1200)
constexpr double kLiftCentre = 11.344295907915816;  // log2(2600)
constexpr double kRollOffFrom = 11.965784284662087; // log2(4000)

using Complex = std::complex<double>;

// Adds a raised-cosine dip of -3.5 dB at 1200 Hz (0.6 octave half-width), a 2.5 dB lift at 2600 Hz
// (0.7 octave) and 9 dB per octave above 4 kHz; at 8 kHz only the roll-off applies, giving -9 dB.
double shapeDb (double freq) noexcept
{
    const double l = std::log2 (freq);
    double db = 0.0;
    const double d1 = (l - kDipCentre) / 0.6;
    if (std::abs (d1) < 1.0)
        db += -3.5 * (std::cos (kKelPi * d1) + 1.0) / 2.0;
    const double d2 = (l - kLiftCentre) / 0.7;
    if (std::abs (d2) < 1.0)
        db += 2.5 * (std::cos (kKelPi * d2) + 1.0) / 2.0;
    if (l > kRollOffFrom)
        db -= 9.0 * (l - kRollOffFrom);
    return db;
}

// Band-pass and high-pass responses of a state-variable filter, at tau = tan(w / 2).
Complex bandPass (double tau, double g, double k) noexcept
{
    // At x = 1 (the mode's centre) this equals 1 / k = Q, so the factor k in outGain makes the
    // peak weight equal the spec's gain.
    const double x = tau / g;
    return Complex (0.0, x) / Complex (1.0 - x * x, k * x);
}

Complex highPass (double tau, double g, double k) noexcept
{
    const double x = tau / g;
    return -x * x / Complex (1.0 - x * x, k * x);
}

Complex response (const KelBodyChannel& ch, double w) noexcept
{
    const double tau = std::tan (0.5 * w);
    Complex h = 0.0;
    for (const auto& f : ch.filters)
        if (f.outGain != 0.0)
            h += f.outGain * bandPass (tau, f.g, f.k);
    // One-pole low-pass lp += c (x - lp), whose transfer function is c / (1 - (1 - c) z^-1).
    h += kDirectLevel * ch.lpCoef / (1.0 - (1.0 - ch.lpCoef) * std::polar (1.0, -w));
    return h * highPass (tau, ch.hpG, ch.hpK);
}

double compensationTarget (const KelBodyCore& core) noexcept
{
    if (core.note == 0.0)
        return 1.0;
    double weights = 0.0, sum = 0.0;
    // Harmonics weighted 1 / n^2, stopping at 64 or at 0.45 SR: a 440 Hz note at 48 kHz uses n = 1
    // to 49.
    for (int n = 1; n <= kHarmonics && n * core.note < kHighestShare * core.sampleRate; ++n)
    {
        const double w = kKelTwoPi * n * core.note / core.sampleRate;
        const double weight = 1.0 / (n * n);
        weights += weight;
        sum += weight * 0.5 * (KelBody_powerResponse (core, 0, w) + KelBody_powerResponse (core, 1, w));
    }
    if (weights == 0.0 || sum == 0.0)
        return 1.0;
    // Relies on normGain from the latest designBanks, so the target is computed only after the
    // banks.
    return kelClamp (1.0 / (std::sqrt (sum / weights) * core.normGain), kMinCompensation, kMaxCompensation);
}

void designBanks (KelBodyCore& core) noexcept
{
    const double sr = core.sampleRate;
    // Size 1 lowers every frequency by 1.8 octaves, a factor of about 0.287.
    const double scale = std::exp2 (-1.8 * core.size);
    for (int c = 0; c < 2; ++c)
    {
        KelBodyChannel& ch = core.channel[c];
        for (int j = 0; j < kKelBodyModes; ++j)
        {
            const KelBodyModeSpec& spec = core.modes[j];
            // With variation 1 and detune spread 0.759, the right channel's mode sits 4.55%
            // higher.
            const double f = spec.freq * scale * (c == 0 ? 1.0 : 1.0 + 0.06 * core.variation * spec.detuneSpread);
            KelBodyFilter& filter = ch.filters[j];
            if (f >= kHighestShare * sr)
            {
                // g = 0 with a2 = a3 = 0 and zeroed states keeps the mode silent, and outGain 0
                // makes response skip it, so tau / g is never taken.
                filter = {0.0, 1.0, 1.0, 0.0, 0.0, 0.0};
                ch.ic1[j] = ch.ic2[j] = 0.0;
                continue;
            }
            filter.g = std::tan (kKelPi * f / sr);
            filter.k = 1.0 / spec.q;
            filter.a1 = 1.0 / (1.0 + filter.g * (filter.g + filter.k));
            filter.a2 = filter.g * filter.a1;
            filter.a3 = filter.g * filter.a2;
            filter.outGain = spec.gain * filter.k * (c == 0 ? 1.0 : 1.0 + 0.4 * core.variation * spec.gainSpread);
        }
        ch.lpCoef = 1.0 - std::exp (-kKelTwoPi * std::min (kDirectCutoff * scale, kHighestShare * sr) / sr);
        ch.hpG = std::tan (kKelPi * kHighPassCutoff * scale / sr);
        ch.hpK = 1.0 / kHighPassQ;
        ch.hpD = 1.0 / (1.0 + ch.hpG * (ch.hpG + ch.hpK));
    }

    // Unit mean power over the band from 206.25 Hz to 8 kHz (both scaled), log-spaced.
    const double fmin = 206.25 * scale, fmax = std::min (8000.0 * std::sqrt (scale), kHighestShare * sr);
    double power = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < kNormPoints; ++i)
        {
            // Midpoints of 96 log-spaced slices. At size 1, fmin is about 59 Hz and fmax about
            // 4287 Hz, because the top end moves only half as many octaves.
            const double f = fmin * std::pow (fmax / fmin, (i + 0.5) / kNormPoints);
            power += KelBody_powerResponse (core, c, kKelTwoPi * f / sr);
        }
    // The floor on the mean power caps the gain at 1e6.
    core.normGain = 1.0 / std::sqrt (std::max (power / (2 * kNormPoints), 1e-12));
}

void clearStates (KelBodyCore& core) noexcept
{
    for (auto& ch : core.channel)
    {
        for (int j = 0; j < kKelBodyModes; ++j)
            ch.ic1[j] = ch.ic2[j] = 0.0;
        ch.lp = ch.hpS1 = ch.hpS2 = 0.0;
    }
}

double readInput (const Unit* unit, int k, double lo, double hi) noexcept
{
    // Only the block's first sample is read, so these inputs act once per block.
    const float v = unit->mInBuf[k][0];
    return std::isfinite (v) ? kelClamp (v, lo, hi) : 0.0;
}

void designFromInputs (KelBody* unit) noexcept
{
    KelBodyCore& core = unit->core;
    KelBody_design (core, readInput (unit, 2, 0.0, 1.0), readInput (unit, 3, 0.0, 1.0),
                    readInput (unit, 5, 0.0, kHighestShare * core.sampleRate));
}

double runChannel (KelBodyChannel& ch, double x, bool flush) noexcept
{
    double body = 0.0;
    for (int j = 0; j < kKelBodyModes; ++j)
    {
        const KelBodyFilter& f = ch.filters[j];
        const double ic1 = ch.ic1[j];
        const double diff = x - ch.ic2[j];
        // Trapezoidal state-variable step: band is v1, and the two integrator states are updated
        // as 2 v - state.
        const double band = f.a1 * ic1 + f.a2 * diff;
        ch.ic1[j] = 2.0 * band - ic1;
        ch.ic2[j] = 2.0 * (ch.ic2[j] + f.a2 * ic1 + f.a3 * diff) - ch.ic2[j];
        body += f.outGain * band;
    }
    // The 80 mode states are flushed once per 64 samples; the direct and high-pass states below
    // are flushed every sample.
    if (flush)
        for (int j = 0; j < kKelBodyModes; ++j)
        {
            ch.ic1[j] = kelFlush (ch.ic1[j]);
            ch.ic2[j] = kelFlush (ch.ic2[j]);
        }

    ch.lp = kelFlush (ch.lp + ch.lpCoef * (x - ch.lp));
    body += kDirectLevel * ch.lp;

    const double hp = (body - (ch.hpK + ch.hpG) * ch.hpS1 - ch.hpS2) * ch.hpD;
    const double band = ch.hpS1 + ch.hpG * hp;
    ch.hpS1 = kelFlush (band + ch.hpG * hp);
    ch.hpS2 = kelFlush (ch.hpS2 + 2.0 * ch.hpG * band);
    return hp;
}

// A server that reports no usable rate leaves nothing to tune the modes to.
void outputSilence (KelBody* unit, int numSamples)
{
    for (int i = 0; i < numSamples; ++i)
        unit->mOutBuf[0][i] = unit->mOutBuf[1][i] = 0.0f;
}
} // namespace

void KelBody_initModes (KelBodyCore& core) noexcept
{
    for (int j = 0; j < kFixedModes; ++j)
        core.modes[j] = kFixed[j];

    KelNoise noise{kModeSeed};
    for (int i = 0; i < kDrawnModes; ++i)
    {
        KelBodyModeSpec& m = core.modes[kFixedModes + i];
        // Each drawn mode stays in its own 1/36 slice of t, jittered over the middle 70%: i = 0
        // with a draw of 0.5 gives t = 0.0139, about 621 Hz with Q 21.8. The draw order fixes
        // every mode.
        const double t = (0.7 * noise.drawUnipolar() + i + 0.15) / kDrawnModes;
        m.freq = 600.0 * std::pow (12.5, t);
        m.q = 22.0 - 13.0 * t;
        const double level = 0.55 + 0.45 * noise.drawUnipolar();
        // Odd-indexed drawn modes are inverted.
        m.gain = level * std::pow (10.0, shapeDb (m.freq) / 20.0) * (i % 2 == 1 ? -1.0 : 1.0);
        m.detuneSpread = 2.0 * noise.drawUnipolar() - 1.0;
        m.gainSpread = 2.0 * noise.drawUnipolar() - 1.0;
    }
}

double KelBody_powerResponse (const KelBodyCore& core, int channel, double w) noexcept
{
    return std::norm (response (core.channel[channel], w));
}

void KelBody_design (KelBodyCore& core, double size, double variation, double note) noexcept
{
    const bool firstDesign = core.note < 0.0;
    // Negated comparisons treat a NaN difference as a change, and the -1 sentinels force a
    // redesign on the first call.
    if (!(std::abs (size - core.size) < kChangeThreshold) ||
        !(std::abs (variation - core.variation) < kChangeThreshold))
    {
        core.size = size;
        core.variation = variation;
        designBanks (core);
    }
    else if (firstDesign)
    {
        core.note = note;
        core.compTarget = compensationTarget (core);
        core.compGain = core.compTarget;
        return;
    }
    else if ((note == 0.0 && core.note == 0.0) ||
             (note > 0.0 && core.note > 0.0 && std::abs (note / core.note - 1.0) <= kNoteTolerance))
    {
        return;
    }

    core.note = note;
    core.compTarget = compensationTarget (core);
    // Otherwise compGain glides to the new target in processSample.
    if (firstDesign || core.resetFlag)
        core.compGain = core.compTarget;
}

void KelBody_Ctor (KelBody* unit)
{
    if (!kelCheckWiring (unit, "KelBody", 6, 2))
        return;
    KelBodyCore& core = unit->core;
    core.sampleRate = unit->mRate->mSampleRate;
    // The negated test also rejects a NaN rate.
    if (!(core.sampleRate > 1.0))
    {
        kelInterfaceTable->fPrint ("KelBody: the server's sample rate %g is not above 1; it outputs silence\n",
                                   core.sampleRate);
        unit->mCalcFunc = reinterpret_cast<UnitCalcFunc> (&outputSilence);
        outputSilence (unit, 1);
        return;
    }
    core.size = core.variation = core.note = -1.0;
    core.resetFlag = true;
    core.smoothCoef = 1.0 - std::exp (-1.0 / (kSmoothTime * core.sampleRate));
    KelBody_initModes (core);
    KelBody_design (core, 0.0, 0.0, 0.0);
    // Sets every state, including those of modes still on, which designBanks does not touch.
    clearStates (core);
    core.sampleCount = 0;
    core.compGain = core.compTarget;
    // resetFlag is still set, so this design snaps compGain to the inputs' target.
    designFromInputs (unit);
    kelFinishConstruction (unit, unit->params, &KelBody_next);
}

void KelBody_processSample (KelBodyCore& core, double xL, double xR, double m, float& outL, float& outR) noexcept
{
    core.resetFlag = false;
    // One-pole glide with a time constant of 20 ms.
    core.compGain += (core.compTarget - core.compGain) * core.smoothCoef;
    // Counted up to the flush and back to 0, so a long run never overflows the count.
    const bool flush = ++core.sampleCount == kFlushInterval;
    if (flush)
        core.sampleCount = 0;

    // Mix 0 leaves only the dry input, and 1 leaves only the normalised, compensated body.
    const double wet = m * core.normGain * core.compGain;
    const float yL = static_cast<float> (wet * runChannel (core.channel[0], xL, flush) + (1.0 - m) * xL);
    const float yR = static_cast<float> (wet * runChannel (core.channel[1], xR, flush) + (1.0 - m) * xR);

    if (!std::isfinite (yL) || !std::isfinite (yR) || !kelIsFinite (core.channel[0].hpS2) ||
        !kelIsFinite (core.channel[1].hpS2))
    {
        // resetFlag makes the next design snap compGain instead of gliding.
        clearStates (core);
        core.resetFlag = true;
        core.compGain = core.compTarget;
        outL = outR = 0.0f;
        return;
    }
    outL = yL;
    outR = yR;
}

void KelBody_next (KelBody* unit, int numSamples)
{
    kelBeginBlock (unit->params, unit, numSamples);
    designFromInputs (unit);
    float* outL = unit->mOutBuf[0];
    float* outR = unit->mOutBuf[1];

    for (int i = 0; i < numSamples; ++i)
    {
        const float inL = unit->params[0].at (i), inR = unit->params[1].at (i), mixIn = unit->params[4].at (i);
        const double xL = std::isfinite (inL) ? inL : 0.0;
        const double xR = std::isfinite (inR) ? inR : 0.0;
        // A non-finite mix counts as fully wet.
        const double m = std::isfinite (mixIn) ? kelClamp (mixIn, 0.0, 1.0) : 1.0;
        KelBody_processSample (unit->core, xL, xR, m, outL[i], outR[i]);
    }
}
