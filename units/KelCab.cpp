/*
 * Processes a stereo pair sample by sample. Each input pair is written into a history ring that
 * runs downwards and is convolved with the selected cabinet row: the built-in table when the
 * server runs at the table rate or reports 1 or less, otherwise rows the constructor resampled.
 * The result is then tilted, softly saturated according to a level envelope shared by both
 * channels, and widened by adding the mid signal's high band to the side. Every row is prepared at
 * construction, so the cabinet may change per sample. A non-finite output clears histories and
 * filters and emits silence for that sample.
 */
#include "KelCab.h"

#include "KelMath.h"
#include "KelUnitFrame.h"

#include "SC_Rate.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double kFallbackRate = 48000.0;
constexpr double kTiltHz = 2400.0;
constexpr double kWidthHz = 3000.0;
constexpr double kMaxShare = 0.45; // of the sample rate
constexpr double kAttackTime = 0.002;
constexpr double kReleaseTime = 0.045;
constexpr double kBreakupHz = 10.0;
constexpr double kBreakupThreshold = 0.35;
constexpr double kMinWidth = 1e-6;
constexpr double kSideShare = 0.35;

enum Input
{
    inLeft,
    inRight,
    cabinetInput,
    tiltInput,
    widthInput
};

double onePoleCoef (double hz, double sr) noexcept
{
    return 1.0 - std::exp (-kKelTwoPi * hz / sr);
}

void resample (KelCab* unit, double rate) noexcept
{
    // At 96000 Hz against a 48000 Hz table, step is 0.5 and 128 table taps become 256 output taps.
    // Rates above four times the table rate are cut at 512 taps.
    const double step = kKelCabTableRate / rate; // table taps per output tap
    unit->irLength = static_cast<int32> (std::clamp (std::ceil (kKelCabTaps / step), 1.0, double (KelCab::kMaxTaps)));
    for (int c = 0; c < kKelCabCabinets; ++c)
        for (int j = 0; j < unit->irLength; ++j)
        {
            // Linear interpolation between table taps. Multiplying by step keeps the tap sum
            // roughly unchanged: at step 0.5 each table tap is spread over two output taps at half
            // weight.
            const double x = j * step;
            const int n = static_cast<int> (x);
            const double phi = x - n;
            if (n >= kKelCabTaps)
            {
                unit->ir[c][j] = 0.0;
                continue;
            }
            const double a = kelCabResponses[c][n];
            // The last table tap interpolates towards zero.
            const double b = n + 1 < kKelCabTaps ? kelCabResponses[c][n + 1] : 0.0;
            unit->ir[c][j] = (a + phi * (b - a)) * step;
        }
}

void resetState (KelCab* unit) noexcept
{
    // Only histories, filters and envelope are cleared; the resampled rows and irLength survive a
    // reset.
    std::fill (unit->historyL, unit->historyL + KelCab::kMaxTaps, 0.0);
    std::fill (unit->historyR, unit->historyR + KelCab::kMaxTaps, 0.0);
    unit->tiltLowL = unit->tiltLowR = unit->widthLow = 0.0;
    unit->breakupLowL = unit->breakupLowR = 0.0;
    unit->envelope = 0.0;
    unit->pos = 0;
}

// sum over k of h[k] hist[(pos + k) mod n]: the ring runs downwards, so the newest sample
// meets tap 0 and both arrays are read forwards, in two straight runs.
void convolve (const double* h, const double* histL, const double* histR, int pos, int n, double& yL,
               double& yR) noexcept
{
    // Even and odd taps go to separate accumulators that are added at the end.
    double l0 = 0.0, l1 = 0.0, r0 = 0.0, r1 = 0.0;
    auto run = [&] (const double* taps, const double* l, const double* r, int count)
    {
        int k = 0;
        for (; k + 1 < count; k += 2)
        {
            l0 += taps[k] * l[k];
            r0 += taps[k] * r[k];
            l1 += taps[k + 1] * l[k + 1];
            r1 += taps[k + 1] * r[k + 1];
        }
        if (k < count)
        {
            l0 += taps[k] * l[k];
            r0 += taps[k] * r[k];
        }
    };
    // The first run pairs ring entries pos to n - 1 with taps 0 onwards, and the second pairs
    // entries 0 to pos - 1 with the remaining taps. With n = 128 and pos = 126, the first run
    // covers 2 taps and the second 126.
    run (h, histL + pos, histR + pos, n - pos);
    run (h + (n - pos), histL, histR, pos);
    yL = l0 + l1;
    yR = r0 + r1;
}

double tilt (double y, double o, double coef, double& low) noexcept
{
    // The output is low + (1 + o) times the band above the one-pole. At o = 0.55 the high band
    // gains 1.55 and the low band is unchanged.
    low += (y - low) * coef;
    if (std::abs (low) < kKelFlushLevel)
    {
        low = 0.0;
        return y + o * y;
    }
    return y + o * (y - low);
}

double breakup (double y, double amount, double coef, double& low) noexcept
{
    // d is the change the asymmetric saturation makes. Subtracting its 10 Hz one-pole removes the
    // slow offset the y*y term creates. With amount 0, low decays towards zero.
    const double d = amount == 0.0 ? 0.0 : (std::tanh (1.25 * y + 0.12 * y * y) / 1.25 - y) * amount;
    low = kelFlush (low + (d - low) * coef);
    return y + (d - low);
}
} // namespace

int KelCab_cabinet (float v) noexcept
{
    if (std::isnan (v))
        return 0;
    // For example, 2.5 rounds to 3, and -0.6 rounds to -1 and clamps to 0.
    return static_cast<int> (kelClamp (std::floor (static_cast<double> (v) + 0.5), 0.0, kKelCabCabinets - 1.0));
}

double KelCab_tilt (float t) noexcept
{
    if (!std::isfinite (t))
        return 0.0;
    return 1.1 * (kelClamp (t, 0.0, 1.0) - 0.5);
}

void KelCab_Ctor (KelCab* unit)
{
    if (!kelCheckWiring (unit, "KelCab", 5, 2))
        return;
    // Stays 1 with the full table length when the rate is the table rate or not above 1.
    unit->nativeRate = 1;
    unit->irLength = kKelCabTaps;
    for (auto& row : unit->ir)
        std::fill (row, row + KelCab::kMaxTaps, 0.0);
    resetState (unit);

    const double rate = unit->mRate->mSampleRate;
    unit->sampleRate = rate > 1.0 ? rate : kFallbackRate;
    if (rate > 1.0 && rate != kKelCabTableRate)
    {
        unit->nativeRate = 0;
        resample (unit, rate);
    }

    const double sr = unit->sampleRate;
    // The min keeps the cutoff below Nyquist at low rates: at 4000 Hz the tilt uses 1800 Hz.
    unit->tiltCoef = onePoleCoef (std::min (kMaxShare * sr, kTiltHz), sr);
    unit->widthCoef = onePoleCoef (std::min (kMaxShare * sr, kWidthHz), sr);
    // At 48000 Hz the attack coefficient is about 0.0104 per sample.
    unit->attackCoef = 1.0 - std::exp (-1.0 / (kAttackTime * sr));
    unit->releaseCoef = 1.0 - std::exp (-1.0 / (kReleaseTime * sr));
    unit->breakupCoef = onePoleCoef (kBreakupHz, sr);
    kelFinishConstruction (unit, unit->params, &KelCab_next);
}

void KelCab_next (KelCab* unit, int numSamples)
{
    kelBeginBlock (unit->params, unit, numSamples);
    float* outL = unit->mOutBuf[0];
    float* outR = unit->mOutBuf[1];
    const KelParam* p = unit->params;
    const int n = unit->irLength;

    for (int i = 0; i < numSamples; ++i)
    {
        const float inL = p[inLeft].at (i), inR = p[inRight].at (i);
        const double xL = std::isfinite (inL) ? inL : 0.0;
        const double xR = std::isfinite (inR) ? inR : 0.0;
        const int cabinet = KelCab_cabinet (p[cabinetInput].at (i));
        const double o = KelCab_tilt (p[tiltInput].at (i));
        const float widthIn = p[widthInput].at (i);
        const double w = std::isfinite (widthIn) ? kelClamp (widthIn, 0.0, 1.0) : 0.5;

        const double* h = unit->nativeRate == 1 ? kelCabResponses[cabinet] : unit->ir[cabinet];
        // Decrementing with a wrap to n - 1 puts the newest sample where convolve meets tap 0. The
        // first sample after a reset lands at n - 1.
        unit->pos = unit->pos == 0 ? n - 1 : unit->pos - 1;
        unit->historyL[unit->pos] = xL;
        unit->historyR[unit->pos] = xR;
        double yL, yR;
        convolve (h, unit->historyL, unit->historyR, unit->pos, n, yL, yR);

        yL = tilt (yL, o, unit->tiltCoef, unit->tiltLowL);
        yR = tilt (yR, o, unit->tiltCoef, unit->tiltLowR);

        // The envelope follows the louder channel, with attack when rising and release when
        // falling.
        const double e = std::max (std::abs (yL), std::abs (yR));
        unit->envelope = kelFlush (unit->envelope +
                                   (e - unit->envelope) * (e > unit->envelope ? unit->attackCoef : unit->releaseCoef));
        double amount = 0.0;
        // An envelope of 0.5 gives a = 0.225 and amount ≈ 0.051. Full amount is reached at an
        // envelope of about 1.017.
        if (unit->envelope > kBreakupThreshold)
        {
            const double a = std::min (1.0, 1.5 * (unit->envelope - kBreakupThreshold));
            amount = a * a;
        }
        yL = breakup (yL, amount, unit->breakupCoef, unit->breakupLowL);
        yR = breakup (yR, amount, unit->breakupCoef, unit->breakupLowR);

        // At zero width the pair passes unchanged and widthLow is not updated.
        if (w > kMinWidth)
        {
            const double mid = 0.5 * (yL + yR);
            unit->widthLow += (mid - unit->widthLow) * unit->widthCoef;
            double high = mid - unit->widthLow;
            if (std::abs (unit->widthLow) < kKelFlushLevel)
            {
                unit->widthLow = 0.0;
                high = mid;
            }
            // The original side is kept and 0.35 w of the mid's high band is added. A mono input
            // at w = 1 gets only that high band as side.
            const double side = kSideShare * w * high + 0.5 * (yL - yR);
            yL = mid + side;
            yR = mid - side;
        }

        // Tested as stored: a sample beyond the float range is as non-finite as a NaN.
        const float fL = static_cast<float> (yL), fR = static_cast<float> (yR);
        if (!std::isfinite (fL) || !std::isfinite (fR))
        {
            resetState (unit);
            outL[i] = outR[i] = 0.0f;
            continue;
        }
        outL[i] = fL;
        outR[i] = fR;
    }
}
