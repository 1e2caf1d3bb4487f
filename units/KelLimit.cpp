/*
 * Stereo look-ahead limiter working in one block allocated at construction. Each sample's larger
 * detector level gives a target gain; the minimum tracker turns targets into least, and the gain
 * drops to it at once and recovers with a one-pole release. Two cascaded moving averages of e and
 * f samples smooth the gain before it scales both channels read from delay lines. KelLimit_memSize
 * and carve must take the same sizes in the same order. A failed allocation or carve switches
 * processing to output clearing, and Dtor frees the block only when construction was marked.
 */
#include "KelLimit.h"

#include "KelMath.h"
#include "KelRealTimeBlock.h"
#include "KelUnitFrame.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
    constexpr double kDefaultLookAhead = 0.003;
    constexpr double kMaxLookAhead = 0.1;
    constexpr double kDefaultCeilingDb = -1.0;
    constexpr double kMinCeilingDb = -60.0;
    constexpr double kCeilingMargin = 0.05; // dB below the ceiling input, for the estimate's error
    constexpr double kDefaultRelease = 0.08;
    constexpr double kMinRelease = 0.001;
    constexpr double kMaxRelease = 10.0;
    constexpr int32 kLineExtra = 32;       // the detector looks 32 samples back from the newest
    constexpr uint32 kResumPeriod = 65536; // samples between exact re-summations of the averages
    // Cached inputs before the first sample: a NaN equals no input, so the first sample
    // always computes the ceiling and the release coefficient (an input of -1 or 1e9 too).
    constexpr float kInputUnset = std::numeric_limits<float>::quiet_NaN();

    double linearCeiling (float input) noexcept
    {
        // A NaN ceiling becomes -1 dB, and the 0.05 dB margin makes that -1.05 dB, or a linear
        // 0.886.
        const double dB = std::isnan (input) ? kDefaultCeilingDb : kelClamp (input, kMinCeilingDb, 0.0);
        return std::pow (10.0, (dB - kCeilingMargin) / 20.0);
    }

    double releaseCoefficient (float input, double sampleRate) noexcept
    {
        // At the 0.08 s default and 48000 Hz, the coefficient is exp(-1/3840) ≈ 0.99974.
        const double seconds = std::isnan (input) ? kDefaultRelease : kelClamp (input, kMinRelease, kMaxRelease);
        return std::exp (-1.0 / (seconds * sampleRate));
    }

    bool carve (KelLimit* unit, const KelLimitLengths& l) noexcept
    {
        KelBlockCarver carver (unit->rtBlock, unit->rtBlockSize);
        // Both lines get kLineExtra more samples than n, so the 32-sample backward reach of the
        // detector fits.
        float* left = carver.take<float> (static_cast<uint64_t> (l.n + kLineExtra));
        float* right = carver.take<float> (static_cast<uint64_t> (l.n + kLineExtra));
        float* values = carver.take<float> (static_cast<uint64_t> (l.n));
        uint32* times = carver.take<uint32> (static_cast<uint64_t> (l.n));
        float* smooth1 = carver.take<float> (static_cast<uint64_t> (l.e));
        float* smooth2 = carver.take<float> (static_cast<uint64_t> (l.f));
        // Fit is checked once after every take; nothing is assigned unless all six regions fit.
        if (! carver.fits())
            return false;

        unit->lines[0].assign (left, static_cast<uint64_t> (l.n + kLineExtra));
        unit->lines[1].assign (right, static_cast<uint64_t> (l.n + kLineExtra));
        unit->minimum.values = values;
        unit->minimum.times = times;
        unit->smooth1 = smooth1;
        unit->smooth2 = smooth2;
        return true;
    }

    // Exact sums of the two moving averages' buffers, against the drift of the running sums.
    void resum (KelLimit* unit) noexcept
    {
        // Each buffer is summed in double to replace the running sums.
        double s1 = 0.0, s2 = 0.0;
        for (int32 k = 0; k < unit->e; ++k)
            s1 += unit->smooth1[k];
        for (int32 k = 0; k < unit->f; ++k)
            s2 += unit->smooth2[k];
        unit->sum1 = s1;
        unit->sum2 = s2;
    }

    float sanitised (float x) noexcept
    {
        // A non-finite input becomes 0 before it reaches either the detector or the delay line.
        return std::isfinite (x) ? x : 0.0f;
    }
} // namespace

KelLimitLengths KelLimit_lengths (double sampleRate, double lookAhead) noexcept
{
    // A look-ahead of 0.003 s at 48000 Hz gives n = 144, e = 73, f = 72. Since e + f = n + 1, the
    // cascaded boxes span e + f - 1 = n samples. A look-ahead of 0 still gives n = 1 and e = f =
    // 1.
    double t = lookAhead;
    if (std::isnan (t))
        t = kDefaultLookAhead;
    else
        t = kelClamp (t, 0.0, kMaxLookAhead);

    KelLimitLengths l;
    l.n = static_cast<int32> (std::lround (sampleRate * t));
    if (l.n <= 0)
        l.n = 1;
    l.e = (l.n + 2) / 2;
    l.f = l.n + 1 - l.e;
    return l;
}

uint64_t KelLimit_memSize (double sampleRate, double lookAhead) noexcept
{
    const KelLimitLengths l = KelLimit_lengths (sampleRate, lookAhead);
    // These regions mirror carve's takes one for one; a mismatch would make the carve fail or
    // misplace arrays.
    KelBlockLayout layout;
    layout.addFloats (static_cast<uint64_t> (l.n + kLineExtra));
    layout.addFloats (static_cast<uint64_t> (l.n + kLineExtra));
    layout.addFloats (static_cast<uint64_t> (l.n));
    layout.add (static_cast<uint64_t> (l.n) * sizeof (uint32));
    layout.addFloats (static_cast<uint64_t> (l.e));
    layout.addFloats (static_cast<uint64_t> (l.f));
    return layout.end;
}

void KelLimit_Ctor (KelLimit* unit)
{
    // These fields are set before the wiring check, so an early return still leaves a null block
    // that Dtor will not free.
    unit->rtBlock = nullptr;
    unit->rtBlockSize = 0;
    kelMarkConstructed (unit, unit->constructed);
    unit->lines[0].detach();
    unit->lines[1].detach();
    unit->sampleRate = 48000.0;
    if (! kelCheckWiring (unit, "KelLimit", 5, 2))
        return;

    const double sr = kelRealTimeUnitRate (unit);
    // The look-ahead is read only here, so every length is fixed for the unit's life.
    const double lookAhead = unit->mInBuf[4][0];
    const KelLimitLengths l = KelLimit_lengths (sr, lookAhead);
    unit->rtBlockSize = KelLimit_memSize (sr, lookAhead);
    unit->rtBlock = kelAllocBlock (unit, unit->rtBlockSize);
    unit->mOutBuf[0][0] = 0.0f;
    unit->mOutBuf[1][0] = 0.0f;

    if (unit->rtBlock == nullptr || ! carve (unit, l))
    {
        // On failure the unit switches to KelLimit_next_clear.
        kelRealTimeFailure (unit, "KelLimit", unit->rtBlockSize, reinterpret_cast<UnitCalcFunc> (&KelLimit_next_clear));
        return;
    }

    unit->sampleRate = sr;
    unit->n = l.n;
    unit->e = l.e;
    unit->f = l.f;
    unit->detectors[0].clear();
    unit->detectors[1].clear();
    unit->lines[0].clear();
    unit->lines[1].clear();
    unit->minimum.clear();
    unit->gain = 1.0;
    // Both rings start at gain 1 and their sums equal their lengths, so the first outputs pass at
    // unity gain.
    std::fill (unit->smooth1, unit->smooth1 + l.e, 1.0f);
    std::fill (unit->smooth2, unit->smooth2 + l.f, 1.0f);
    unit->index1 = unit->index2 = 0;
    unit->sum1 = l.e;
    unit->sum2 = l.f;
    unit->cachedCeiling = kInputUnset;
    unit->cachedRelease = kInputUnset;
    unit->ceiling = 1.0;
    unit->releaseCoef = 0.0;
    kelFinishConstruction (unit, unit->params, &KelLimit_next);
}

void KelLimit_next (KelLimit* unit, int numSamples)
{
    kelBeginBlock (unit->params, unit, numSamples);
    float* outL = unit->mOutBuf[0];
    float* outR = unit->mOutBuf[1];
    const int32 n = unit->n, e = unit->e, f = unit->f;
    // Every read is n + 31 samples behind the newest one.
    const uint64_t delay = static_cast<uint64_t> (n + kLineExtra - 1);

    for (int i = 0; i < numSamples; ++i)
    {
        const float left = sanitised (unit->params[0].at (i));
        const float right = sanitised (unit->params[1].at (i));
        const float ceilingInput = unit->params[2].at (i);
        const float releaseInput = unit->params[3].at (i);

        // Recomputed only when the input moves; a NaN never equals, so it recomputes too.
        if (! (ceilingInput == unit->cachedCeiling))
        {
            unit->cachedCeiling = ceilingInput;
            unit->ceiling = linearCeiling (ceilingInput);
        }
        if (! (releaseInput == unit->cachedRelease))
        {
            unit->cachedRelease = releaseInput;
            unit->releaseCoef = releaseCoefficient (releaseInput, unit->sampleRate);
        }

        // Taking the larger channel's detector value gives both channels one gain, which keeps the
        // stereo image steady.
        const double peak = std::max (unit->detectors[0].next (left), unit->detectors[1].next (right));
        const double c = unit->ceiling;
        // A peak of 1.2 against a ceiling of 0.886 gives a target of about 0.738. At or below the
        // ceiling the target is 1.
        const float target = peak > c ? static_cast<float> (c / peak) : 1.0f;
        const double least = unit->minimum.push (target, n);

        // Instant attack, one-pole release.
        if (unit->gain > least)
            unit->gain = least;
        else
            unit->gain = least + (unit->gain - least) * unit->releaseCoef;

        // Each running sum adds the new value and drops the one it overwrites, so an average costs
        // O(1) per sample.
        unit->sum1 += unit->gain - unit->smooth1[unit->index1];
        unit->smooth1[unit->index1] = static_cast<float> (unit->gain);
        unit->index1 = unit->index1 + 1 == e ? 0 : unit->index1 + 1;
        const double average = unit->sum1 / e;
        unit->sum2 += average - unit->smooth2[unit->index2];
        unit->smooth2[unit->index2] = static_cast<float> (average);
        unit->index2 = unit->index2 + 1 == f ? 0 : unit->index2 + 1;
        // The running sums are re-summed exactly whenever the tracker's clock is a multiple of
        // 65536.
        if (unit->minimum.clock % kResumPeriod == 0)
            resum (unit);
        // The clamp keeps rounding in the sums from pushing the gain outside 0-1.
        const double applied = kelClamp (unit->sum2 / f, 0.0, 1.0);

        unit->lines[0].push (left);
        unit->lines[1].push (right);
        outL[i] = static_cast<float> (unit->lines[0].behind (delay) * applied);
        outR[i] = static_cast<float> (unit->lines[1].behind (delay) * applied);
    }
}

void KelLimit_next_clear (KelLimit* unit, int numSamples)
{
    // Outputs are zeroed every block while the unit has no usable block.
    kelClearOutputs (unit, numSamples);
}

void KelLimit_Dtor (KelLimit* unit)
{
    if (kelTakeConstructed (unit, unit->constructed))
        kelFreeBlock (unit, unit->rtBlock);
}
