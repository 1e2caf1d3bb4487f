#include "KelWave.h"

#include "KelMath.h"
#include "KelUnitFrame.h"

#include "KelWaveTables.h"
#include "SC_Rate.h"

#include <algorithm>

namespace
{
constexpr double kFallbackRate = 48000.0;
constexpr double kMaxFrequencyShare = 0.48; // of the sample rate, also the largest phase step
constexpr double kDefaultFrequency = 440.0;
constexpr double kDefaultWidth = 0.7;
constexpr double kUnisonThreshold = 1e-6;
constexpr double kLevelHeadroom = 0.42; // harmonics up to 0.42 SR are kept
constexpr uint32 kRenormalisePeriod = 64;
constexpr uint32 kReplacementSeed = 1; // for a seed input that is not finite or not above 0
constexpr double kSqrt2 = 1.4142135623730951;

constexpr double kDriftHz[KelWave::kVoices] = {0.13, 0.19, 0.27, 0.34, 0.43};
constexpr double kDetuneWeight[KelWave::kVoices] = {0.0, -0.44, 0.44, -1.0, 1.0};
constexpr double kPan[KelWave::kVoices] = {0.0, -0.55, 0.55, 1.0, -1.0};

double orDefault (double x, double fallback) noexcept
{
    return kelIsFinite (x) ? x : fallback;
}

// Phases and drift oscillators as at construction, drawn again from the kept seed.
void drawStartState (KelWave* unit) noexcept
{
    KelNoise rng{unit->seed};
    for (int j = 0; j < KelWave::kVoices; ++j)
    {
        const bool firstOfSeedOne = j == 0 && unit->seed == kReplacementSeed;
        unit->phase[j] = firstOfSeedOne ? 0.0 : rng.drawUnipolar();
        unit->drift[j].setPhase (kKelTwoPi * rng.drawUnipolar());
        unit->drift[j].setFrequency (kDriftHz[j], unit->sampleRate);
    }
    unit->sampleCount = 0;
}

// The tables one sample reads, with their blend weights: the richer and duller level of
// wave A and wave B, blended by the level weight c and the crossfade x.
struct ReadSetup
{
    static constexpr int kMaxTables = 4;
    const std::int16_t* table[kMaxTables];
    double weight[kMaxTables];
    int numTables;
    double warp; // m = 0.85 * warp input
};

ReadSetup makeReadSetup (int waveA, double fraction, const KelWaveLevels& levels, double warp) noexcept
{
    ReadSetup s;
    s.numTables = 0;
    s.warp = warp;
    const auto add = [&s] (int wave, int level, double weight)
    {
        s.table[s.numTables] = kelWaveTables.samples[wave][level];
        s.weight[s.numTables] = weight;
        ++s.numTables;
    };
    const bool twoLevels = levels.dull != levels.rich;
    const bool twoWaves = fraction > 0.0;
    const double a = twoWaves ? 1.0 - fraction : 1.0;
    add (waveA, levels.rich, twoLevels ? a * (1.0 - levels.dullWeight) : a);
    if (twoLevels)
        add (waveA, levels.dull, a * levels.dullWeight);
    if (twoWaves)
    {
        add (waveA + 1, levels.rich, twoLevels ? fraction * (1.0 - levels.dullWeight) : fraction);
        if (twoLevels)
            add (waveA + 1, levels.dull, fraction * levels.dullWeight);
    }
    return s;
}

// One voice at phase q: the warped phase, then a Catmull-Rom read of every table of the
// sample. The cubic's weights are shared by all tables since they read at the same place.
inline double readVoice (const ReadSetup& s, double q) noexcept
{
    if (s.warp != 0.0)
        q = kelFrac (q + (s.warp / kKelTwoPi) * kelSinCycle (q));

    // q is in [0, 1] here, so truncation is the floor; a NaN phase reads index 0 and its
    // NaN fraction still reaches the output, where the reset catches it.
    const double z = q * kKelWaveLength;
    const int i = z >= 0.0 && z <= kKelWaveLength ? static_cast<int> (z) : 0;
    const double r = z - i;
    constexpr int kMask = kKelWaveLength - 1;
    const int i0 = (i - 1) & kMask, i1 = i & kMask, i2 = (i + 1) & kMask, i3 = (i + 2) & kMask;

    // y1 + r (0.5 (y2 - y0) + r ((y0 - 2.5 y1 + 2 y2 - 0.5 y3) + r (0.5 (y3 - y0) + 1.5 (y1 - y2))))
    const double r2 = r * r, r3 = r2 * r;
    const double w0 = -0.5 * r + r2 - 0.5 * r3;
    const double w1 = 1.0 - 2.5 * r2 + 1.5 * r3;
    const double w2 = 0.5 * r + 2.0 * r2 - 1.5 * r3;
    const double w3 = -0.5 * r2 + 0.5 * r3;

    double sum = 0.0;
    for (int t = 0; t < s.numTables; ++t)
    {
        const std::int16_t* y = s.table[t];
        sum += s.weight[t] * (w0 * y[i0] + w1 * y[i1] + w2 * y[i2] + w3 * y[i3]);
    }
    return sum * (1.0 / kKelWaveSampleScale);
}

// The pan angles' cosines and sines, recomputed only when the width changes.
void updatePan (KelWave* unit, double width) noexcept
{
    if (unit->panValid && width == unit->panWidth)
        return;
    for (int j = 0; j < KelWave::kVoices; ++j)
    {
        const double theta = (1.0 + width * kPan[j]) * (kKelPi / 4.0);
        unit->panLeft[j] = std::cos (theta);
        unit->panRight[j] = std::sin (theta);
    }
    unit->panWidth = width;
    unit->panValid = true;
}

double advancePhase (double p, double inc) noexcept
{
    p += inc;
    return p >= 1.0 ? p - 1.0 : p;
}
} // namespace

KelWaveLevels KelWave_chooseLevels (double readFrequency, double sampleRate) noexcept
{
    const double u = kLevelHeadroom * sampleRate / readFrequency;
    if (readFrequency <= 1.0 || u >= kKelWaveHarmonics[0])
        return {0, 0, 0.0};
    if (u <= 1.0)
        return {kKelWaveLevels - 1, kKelWaveLevels - 1, 0.0};

    int lo = 0;
    while (lo < kKelWaveLevels - 2 && u < kKelWaveHarmonics[lo + 1])
        ++lo;
    const double hLo = kKelWaveHarmonics[lo], hHi = kKelWaveHarmonics[lo + 1];
    const double c = kelClamp (std::log2 (hLo / u) / std::log2 (hLo / hHi), 0.0, 1.0);
    return {lo, lo + 1, c};
}

void KelWave_Ctor (KelWave* unit)
{
    if (!kelCheckWiring (unit, "KelWave", 7, 2))
        return;
    const double rate = unit->mRate->mSampleRate;
    unit->sampleRate = rate > 1.0 ? rate : kFallbackRate;
    unit->seed = KelNoise::seedFromInput (unit->mInBuf[6][0], kReplacementSeed, KelNoise::kGoldenSeed);
    drawStartState (unit);
    unit->panWidth = 0.0;
    unit->panValid = false;
    unit->levelFrequency = 0.0;
    unit->levels = {0, 0, 0.0};
    unit->levelsValid = false;
    kelFinishConstruction (unit, unit->params, &KelWave_next);
}

void KelWave_next (KelWave* unit, int numSamples)
{
    kelBeginBlock (unit->params, unit, numSamples);
    float* outL = unit->mOutBuf[0];
    float* outR = unit->mOutBuf[1];
    const double sr = unit->sampleRate;

    for (int i = 0; i < numSamples; ++i)
    {
        double freq = unit->params[0].at (i);
        const double bankInput = unit->params[1].at (i);
        const double position = kelClamp (orDefault (unit->params[2].at (i), 0.0), 0.0, 1.0);
        const double warpInput = kelClamp (orDefault (unit->params[3].at (i), 0.0), -1.0, 1.0);
        const double unison = kelClamp (orDefault (unit->params[4].at (i), 0.0), 0.0, 1.0);
        const double width = kelClamp (orDefault (unit->params[5].at (i), kDefaultWidth), 0.0, 1.0);
        freq = kelIsFinite (freq) ? kelClamp (freq, 0.0, kMaxFrequencyShare * sr) : kDefaultFrequency;
        const int bank = std::isnan (bankInput)
                             ? 0
                             : static_cast<int> (kelClamp (kelFloor (bankInput + 0.5), 0.0, kKelWaveBanks - 1));

        const double p7 = (kKelWavesPerBank - 1) * position;
        const int index = std::min (static_cast<int> (kelFloor (p7)), kKelWavesPerBank - 2);
        const double warp = 0.85 * warpInput;
        const double expansion = 1.0 + 2.4 * std::abs (warp) + 1.2 * warp * warp;
        // The level choice only changes with the read frequency.
        const double readFrequency = expansion * freq;
        if (!unit->levelsValid || readFrequency != unit->levelFrequency)
        {
            unit->levels = KelWave_chooseLevels (readFrequency, sr);
            unit->levelFrequency = readFrequency;
            unit->levelsValid = true;
        }
        const ReadSetup setup = makeReadSetup (kKelWavesPerBank * bank + index, p7 - index, unit->levels, warp);

        if (++unit->sampleCount % kRenormalisePeriod == 0)
            for (auto& lfo : unit->drift)
                lfo.renormalise();

        double left, right;
        if (unison <= kUnisonThreshold)
        {
            left = right = readVoice (setup, unit->phase[0]);
            unit->phase[0] = advancePhase (unit->phase[0], kelClamp (freq / sr, 0.0, kMaxFrequencyShare));
        }
        else
        {
            const double s = std::min (20.0 * unison, 1.0);
            const double d = 0.58 * s;
            const double norm = std::sqrt (1.0 + 4.0 * d * d);
            const double spread = 0.0195 * unison * unison + 0.0022 * unison;
            updatePan (unit, width);
            left = right = 0.0;
            for (int j = 0; j < KelWave::kVoices; ++j)
            {
                const double sine = unit->drift[j].value();
                unit->drift[j].advance();
                const double inc = kelClamp ((1.0 + spread * kDetuneWeight[j] + 0.0012 * s * sine) * freq / sr, 0.0,
                                             kMaxFrequencyShare);
                const double value = readVoice (setup, unit->phase[j]);
                unit->phase[j] = advancePhase (unit->phase[j], inc);
                const double gain = kSqrt2 * (j == 0 ? 1.0 : d) / norm;
                left += gain * value * unit->panLeft[j];
                right += gain * value * unit->panRight[j];
            }
        }

        if (!kelIsFinite (left) || !kelIsFinite (right))
        {
            drawStartState (unit);
            left = right = 0.0;
        }
        outL[i] = static_cast<float> (left);
        outR[i] = static_cast<float> (right);
    }
}
