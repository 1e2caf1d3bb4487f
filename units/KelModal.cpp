/*
 * Implements KelModal: construction checks the wiring, fixes the rate, fills the ratio and spread
 * tables from a fixed seed, then designs both banks, first from the defaults and then from the
 * inputs if they differ. Each block rereads the seven design inputs and redesigns both banks only
 * when one differs from the stored design by at least 0.0001. Each sample then runs the left and
 * right banks on their excitation, flushes tiny states every 64 samples, and on a non-finite
 * output clears every state and writes zeros.
 */
#include "KelModal.h"

#include "KelMath.h"
#include "KelNoise.h"
#include "KelUnitFrame.h"

#include "SC_Rate.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double kFallbackRate = 48000.0;
// A fixed seed, so every instance draws identical tables.
constexpr uint32 kTableSeed = 1821285621u;
constexpr double kChangeThreshold = 0.0001;
constexpr int kFlushInterval = 64;
constexpr double kLowestFrequency = 20.0;
constexpr double kHighestShare = 0.44; // of the sample rate
constexpr double kShortDecay = 0.005;
constexpr double kShortDecayBandwidth = 439.76135932765663; // ln(1000) / (pi 0.005)
constexpr double kMinBandwidth = 0.15;
constexpr double kMaxBandwidthShare = 0.35; // of the mode frequency
constexpr double kReferenceRate = 48000.0;

// Same order and values as the fallbacks in KelModal_readDesign, so the constructor's first design
// matches inputs that are not finite.
constexpr KelModalDesign kDefaultDesign{220.0, 0.25, 1.0, 0.35, 0.25, 0.0, 0.5};

// The literal heads of the five material tables; the rest of each table is drawn.
constexpr double kFreeBar[] = {1, 2.756, 5.404, 8.933, 13.34, 18.64, 24.8, 31.8};
constexpr double kMembrane[] = {1,   1.593, 2.136, 2.295, 2.653, 2.917, 3.155, 3.5,
                                3.6, 3.652, 4.059, 4.154, 4.479, 4.601, 4.903, 5.131};
constexpr double kTable2[] = {1, 1.88, 2.41, 3.18, 3.92, 4.65, 5.48, 6.35, 7.2, 8.15, 9.2, 10.4};
constexpr double kTable3[] = {1,    1.38, 1.71, 2.14, 2.52, 2.86, 3.29, 3.74,
                              4.12, 4.61, 5.08, 5.59, 6.17, 6.73, 7.34, 7.98};
constexpr double kBell[] = {0.5, 1, 1.189, 1.498, 2, 2.515, 2.997, 3.36, 4, 4.78, 5.41, 6.22};

struct TableHead
{
    const double* values;
    int length;
};
constexpr TableHead kHeads[kKelModalMaterials] = {
    {kFreeBar, 8}, {kMembrane, 16}, {kTable2, 12}, {kTable3, 16}, {kBell, 12}};

// Entry i (beyond the head) of table t from the draw r.
double drawnRatio (int t, int i, double r) noexcept
{
    // Continues table t past its head from its last literal entry, scaled by a draw r in [0, 1):
    // for table 0 at i = 8, (0.94 + 0.12 r) 4.2 + 31.8 gives 35.748 to 36.252. Table 2 grows
    // geometrically instead, by 1.11 per mode from 10.4.
    switch (t)
    {
        case 0:
            return (0.94 + 0.12 * r) * (4.2 * (i - 7)) + 31.8;
        case 1:
            return (0.92 + 0.16 * r) * (0.42 * (i - 15)) + 5.131;
        case 2:
            return (0.96 + 0.08 * r) * (10.4 * std::pow (1.11, i - 11));
        case 3:
            return (0.9 + 0.2 * r) * (0.68 * (i - 15)) + 7.98;
        default:
            return (0.95 + 0.1 * r) * (0.91 * (i - 11)) + 6.22;
    }
}

// Only the first sample of the input is read; a non-finite value takes the fallback unclamped, a
// finite one is clamped.
double readInput (const Unit* unit, int k, double fallback, double lo, double hi) noexcept
{
    const float v = unit->mInBuf[k][0];
    return std::isfinite (v) ? kelClamp (v, lo, hi) : fallback;
}

// Written as !(< threshold) so a NaN difference also counts as a change; any one parameter moving
// redesigns both banks.
bool differs (const KelModalCore& c, const KelModalDesign& d) noexcept
{
    const double stored[] = {c.freq, c.material, c.decay, c.damping, c.position, c.stiffness, c.spread};
    const double given[] = {d.freq, d.material, d.decay, d.damping, d.position, d.stiffness, d.spread};
    for (int k = 0; k < 7; ++k)
        if (!(std::abs (given[k] - stored[k]) < kChangeThreshold))
            return true;
    return false;
}

// Also restarts the flush count.
void clearStates (KelModalCore& core) noexcept
{
    for (auto& ch : core.channel)
        for (int i = 0; i < kKelModalModes; ++i)
            ch.ic1[i] = ch.ic2[i] = 0.0;
    core.sampleCount = 0;
}

void flushStates (KelModalCore& core) noexcept
{
    for (auto& ch : core.channel)
        for (int i = 0; i < kKelModalModes; ++i)
        {
            ch.ic1[i] = kelFlush (ch.ic1[i]);
            ch.ic2[i] = kelFlush (ch.ic2[i]);
        }
}

// The sum of the band-pass outputs of one bank for excitation x.
double runBank (KelModalChannel& ch, double x) noexcept
{
    // A mode that is off has a1 = 1 and a2 = a3 = 0 with zeroed states, so band stays 0, both
    // states stay 0 and it adds nothing.
    double sum = 0.0;
    for (int i = 0; i < kKelModalModes; ++i)
    {
        const KelModalMode& m = ch.modes[i];
        const double diff = x - ch.ic2[i];
        const double band = m.a1 * ch.ic1[i] + m.a2 * diff;
        const double low = ch.ic2[i] + m.a2 * ch.ic1[i] + m.a3 * diff;
        ch.ic1[i] = 2.0 * band - ch.ic1[i];
        ch.ic2[i] = 2.0 * low - ch.ic2[i];
        sum += m.gain * band;
    }
    return sum;
}
} // namespace

void KelModal_initTables (KelModalCore& core) noexcept
{
    // Draw order is fixed: per mode, one draw for each table beyond its head, then one for the
    // spread entry (2 r - 1, in [-1, 1)); reordering changes every table.
    KelNoise noise{kTableSeed};
    for (int i = 0; i < kKelModalModes; ++i)
    {
        for (int t = 0; t < kKelModalMaterials; ++t)
            core.ratio[t][i] = i < kHeads[t].length ? kHeads[t].values[i] : drawnRatio (t, i, noise.drawUnipolar());
        core.spreadTable[i] = 2.0 * noise.drawUnipolar() - 1.0;
    }
}

double KelModal_blendedRatio (const KelModalCore& core, double material, int i) noexcept
{
    // Material 0 to 1 maps to a in 0 to 4; lo is capped at 3 so material 1 gives lo = 3, t = 1,
    // the last table. Material 0.3 gives a = 1.2, lo = 1, t = 0.2: a geometric blend one fifth of
    // the way from table 1 to table 2.
    const double a = 4.0 * material;
    const int lo = std::min (static_cast<int> (kelFloor (a)), kKelModalMaterials - 2);
    const double t = a - lo;
    const double from = core.ratio[lo][i], to = core.ratio[lo + 1][i];
    if (t == 0.0)
        return from;
    if (t == 1.0)
        return to;
    return from * std::pow (to / from, t);
}

void KelModal_design (KelModalCore& core, const KelModalDesign& d) noexcept
{
    core.freq = d.freq;
    core.material = d.material;
    core.decay = d.decay;
    core.damping = d.damping;
    core.position = d.position;
    core.stiffness = d.stiffness;
    core.spread = d.spread;

    const double sr = core.sampleRate;
    // At 96000 Hz this is sqrt(0.5), about 0.707.
    const double rateComp = std::sqrt (kReferenceRate / sr);

    for (int c = 0; c < 2; ++c)
    {
        KelModalChannel& ch = core.channel[c];
        double amp[kKelModalModes], k[kKelModalModes], g[kKelModalModes];
        bool on[kKelModalModes];
        double sumSquares = 0.0;

        for (int i = 0; i < kKelModalModes; ++i)
        {
            double ratio = KelModal_blendedRatio (core, d.material, i);
            if (d.stiffness > 0.0)
                ratio *= std::sqrt (1.0 + 0.035 * d.stiffness * i * i);
            // Only the right bank is detuned, by at most 1.4 % either way at spread 1.
            const double det = c == 0 ? 1.0 : 1.0 + 0.014 * d.spread * core.spreadTable[i];
            const double f = d.freq * ratio * det;

            KelModalMode& m = ch.modes[i];
            // Modes below 20 Hz or at or above 0.44 of the rate are switched off and their states
            // zeroed; this also keeps pi f / sr below pi / 2 for the tan.
            on[i] = f >= kLowestFrequency && f < kHighestShare * sr;
            if (!on[i])
            {
                m = {1.0, 0.0, 0.0, 0.0};
                ch.ic1[i] = ch.ic2[i] = 0.0;
                continue;
            }

            // The damping shortens the decay of the higher modes (by the stiffened ratio).
            const double td = d.decay / (1.0 + 4.0 * d.damping * std::pow (std::max (ratio - 0.5, 0.0), 0.9));
            // Bandwidth for a 1000-fold (60 dB) amplitude decay over td: td = 1 s gives ln(1000) /
            // pi, about 2.2 Hz; it is then held between 0.15 Hz and 0.35 f.
            double bw = td < kShortDecay ? kShortDecayBandwidth : std::log (1000.0) / (kKelPi * td);
            bw = bw < kMinBandwidth ? kMinBandwidth : std::min (bw, kMaxBandwidthShare * f);
            const double q = f / bw;
            // k = 1 / Q with Q held in 1.5 to 1200: f = 220 Hz, bw = 2.2 Hz gives Q = 100, k =
            // 0.01.
            k[i] = q < 1.5 ? 2.0 / 3.0 : (q > 1200.0 ? 1.0 / 1200.0 : 1.0 / q);

            g[i] = std::tan (kKelPi * f / sr);
            m.a1 = 1.0 / (1.0 + g[i] * (g[i] + k[i]));
            m.a2 = g[i] * m.a1;
            m.a3 = g[i] * m.a2;

            // The strike weight runs from 0.15 to 1; odd modes get a negative sign.
            const double strike = 0.85 * std::abs (std::sin ((i + 1) * kKelPi * d.position)) + 0.15;
            amp[i] = strike / (1.0 + 0.22 * i) * (i % 2 == 1 ? -1.0 : 1.0);
            sumSquares += amp[i] * amp[i];
        }

        // Each bank is normalised over its own modes that are on.
        const double norm = 0.95 / std::sqrt (std::max (sumSquares, 1e-6));
        for (int i = 0; i < kKelModalModes; ++i)
            if (on[i])
                ch.modes[i].gain =
                    amp[i] * std::sqrt (std::max (k[i], 0.0001) / std::max (g[i], 0.0001)) * rateComp * norm;
    }
}

KelModalDesign KelModal_readDesign (const Unit* unit) noexcept
{
    return {readInput (unit, 2, 220.0, 25.0, 8000.0), readInput (unit, 3, 0.25, 0.0, 1.0),
            readInput (unit, 4, 1.0, 0.015, 20.0),    readInput (unit, 5, 0.35, 0.0, 1.0),
            readInput (unit, 6, 0.25, 0.02, 0.5),     readInput (unit, 7, 0.0, 0.0, 1.0),
            readInput (unit, 8, 0.5, 0.0, 1.0)};
}

void KelModal_Ctor (KelModal* unit)
{
    // On bad wiring construction stops here, before any state is set.
    if (!kelCheckWiring (unit, "KelModal", 9, 2))
        return;
    KelModalCore& core = unit->core;
    const double rate = unit->mRate->mSampleRate;
    core.sampleRate = rate > 1.0 ? rate : kFallbackRate;
    KelModal_initTables (core);
    clearStates (core);
    // The default design is applied first so the stored fields hold values for differs to compare
    // with.
    KelModal_design (core, kDefaultDesign);
    const KelModalDesign given = KelModal_readDesign (unit);
    if (differs (core, given))
        KelModal_design (core, given);
    kelFinishConstruction (unit, unit->params, &KelModal_next);
}

void KelModal_next (KelModal* unit, int numSamples)
{
    kelBeginBlock (unit->params, unit, numSamples);
    KelModalCore& core = unit->core;
    const KelModalDesign given = KelModal_readDesign (unit);
    if (differs (core, given))
        KelModal_design (core, given);

    float* outL = unit->mOutBuf[0];
    float* outR = unit->mOutBuf[1];
    for (int i = 0; i < numSamples; ++i)
    {
        // Non-finite excitation samples are fed as 0.
        const float inL = unit->params[0].at (i), inR = unit->params[1].at (i);
        const double xL = std::isfinite (inL) ? inL : 0.0;
        const double xR = std::isfinite (inR) ? inR : 0.0;

        const float yL = static_cast<float> (runBank (core.channel[0], xL));
        const float yR = static_cast<float> (runBank (core.channel[1], xR));
        // Counted up to the flush and back to 0, so a long run never overflows the count.
        if (++core.sampleCount == kFlushInterval)
        {
            flushStates (core);
            core.sampleCount = 0;
        }

        // Tested as stored: a sum beyond the float range is as non-finite as a NaN.
        if (!std::isfinite (yL) || !std::isfinite (yR))
        {
            // The sample is zeroed and every state cleared, so the banks restart from silence on
            // the next sample.
            clearStates (core);
            outL[i] = outR[i] = 0.0f;
            continue;
        }
        outL[i] = yL;
        outR[i] = yR;
    }
}
