/*
 * Drives a mono signal through one of six curves at twice the sample rate. Each input is upsampled
 * to a pair, each sample of the pair is shaped, and the pair is downsampled back. Shaping outputs
 * the mean of the curve between successive shaper inputs, which is the difference of
 * antiderivatives over the difference of inputs, so u1 and F1 carry across the pair and across
 * blocks. Curve 5 wraps the shaper in a pre-emphasis and its exact inverse, and curves 4 and 5
 * then pass a DC blocker. Non-finite values reset the state.
 */
#include "KelDriveOS.h"

#include "KelMath.h"
#include "KelUnitFrame.h"

#include "SC_Rate.h"

#include <algorithm>

namespace
{
constexpr double kFallbackRate = 48000.0;
constexpr double kDcBlockerHz = 5.0;
constexpr double kEmphasisHz = 3500.0;
constexpr double kEmphasis = 0.85; // how much of the high band the pre-emphasis adds
constexpr int kLastCurve = 5;
// For closer inputs the difference quotient would divide a tiny difference of nearly equal
// antiderivatives.
constexpr double kMidpointSpan = 1e-6; // closer successive inputs use the midpoint rule
constexpr double kLn2 = 0.6931471805599453;
// At |u| = 0.5 the quadratic part gives 0.125 and m - 0.25·ln m gives 0.6733, so subtracting
// 0.5483 makes F continuous there.
constexpr double kSoftClipOffset = 0.5482867951399863; // joins soft clip's F at |u| = 0.5

// Biased tanh: (tanh(a u + b) - tanh b) s, with a and s making slope 1 at 0.
struct BiasedTanh
{
    double a;     // input scale
    double bias;  // b
    double tanhB; // tanh(b)
    double scale; // s
    double inverseA;
};
constexpr BiasedTanh kBiased4{1.4110594001952546, 0.3, 0.2913126124515909, 0.7744058180470133, 0.7086873875484091};
constexpr BiasedTanh kBiased5{1.1615649061700708, 0.14, 0.13909244787946032, 0.8778918707270902, 0.8609075521205397};

// log cosh a, without overflow for large |a|.
double logCosh (double a) noexcept
{
    const double m = std::abs (a);
    // The identity log cosh a = |a| + log1p(e^(-2|a|)) - ln 2. For large |a| the exponential
    // underflows to 0 instead of cosh overflowing.
    return m + std::log1p (std::exp (-2.0 * m)) - kLn2;
}

double biasedCurve (const BiasedTanh& c, double u) noexcept
{
    return (std::tanh (c.a * u + c.bias) - c.tanhB) * c.scale;
}

double biasedAntiderivative (const BiasedTanh& c, double u) noexcept
{
    // The antiderivative of tanh(a u + b) is log cosh(a u + b)/a; the tanh b·u term cancels the
    // offset.
    return (logCosh (c.a * u + c.bias) * c.inverseA - c.tanhB * u) * c.scale;
}

int curveOf (float input) noexcept
{
    if (!kelIsFinite (input))
        return 0;
    // Rounded to the nearest curve and clamped: 2.4 gives 2, 4.6 gives 5, -1 gives 0, and a
    // non-finite input gives 0.
    return static_cast<int> (kelClamp (std::floor (static_cast<double> (input) + 0.5), 0.0, kLastCurve));
}

void resetShaping (KelDriveOS* unit, int curve) noexcept
{
    unit->prevDry = 0.0;
    unit->u1 = 0.0;
    unit->F1 = KelDriveOS_antiderivative (curve, 0.0);
    unit->curveOfF1 = curve;
    unit->emphLow = unit->deemphIn = unit->deemphOut = 0.0;
    unit->dcIn = unit->dcOut = 0.0;
}

// Shapes one twice-the-rate sample s with drive k and mixes it with the dry path.
double shape (KelDriveOS* unit, double s, double k, int curve, double mix) noexcept
{
    // After a curve change, F1 is recomputed at the old u1 with the new curve, so the difference
    // quotient never mixes two curves' antiderivatives.
    if (curve != unit->curveOfF1)
    {
        unit->F1 = KelDriveOS_antiderivative (curve, unit->u1);
        unit->curveOfF1 = curve;
    }

    const double e = unit->emphCoef;
    double u;
    if (curve == kLastCurve)
    {
        const double low = kelFlush (unit->emphLow + e * (s - unit->emphLow));
        unit->emphLow = low;
        // Adds 0.85 times the high band (s minus its 3.5 kHz low-pass) before drive.
        u = k * (s + kEmphasis * (s - low));
    }
    else
    {
        u = k * s;
    }

    const double F = KelDriveOS_antiderivative (curve, u);
    double y = std::abs (u - unit->u1) > kMidpointSpan ? (F - unit->F1) / (u - unit->u1)
                                                       : KelDriveOS_curve (curve, 0.5 * (unit->u1 + u));

    if (curve == kLastCurve)
    {
        const double rest = 1.0 - e;
        // With r = 1 - e, this undoes the pre-emphasis exactly. The pre-emphasis is ((1 + E r) -
        // r(1 + E) z⁻¹)/(1 - r z⁻¹), and this is its inverse, whose pole r(1 + E)/(1 + E r) stays
        // below 1.
        const double out =
            (y - rest * unit->deemphIn + (1.0 + kEmphasis) * rest * unit->deemphOut) / (1.0 + kEmphasis * rest);
        unit->deemphIn = kelFlush (y);
        unit->deemphOut = kelFlush (out);
        y = out;
    }
    if (curve >= 4)
    {
        // y[n] = x[n] - x[n-1] + R·y[n-1]; the biased curves leave a DC offset for this to remove.
        const double out = unit->dcCoef * unit->dcOut + (y - unit->dcIn);
        unit->dcIn = kelFlush (y);
        unit->dcOut = kelFlush (out);
        y = out;
    }

    if (!kelIsFinite (y) || !kelIsFinite (u))
    {
        resetShaping (unit, curve);
        return 0.0;
    }
    // Stored only after the finite check, so a reset is not undone by bad values.
    unit->u1 = u;
    unit->F1 = F;

    // The antiderivative step lags half a sample; the dry path is averaged to match.
    const double dry = 0.5 * (unit->prevDry + s);
    unit->prevDry = s;
    return dry + (y - dry) * mix;
}
} // namespace

double KelDriveOS_curve (int curve, double u) noexcept
{
    switch (curve)
    {
        case 0: return std::tanh (u);
        // Linear up to 0.5, then 1 - 0.25/|u|, which meets it there with value 0.5 and slope 1 and
        // tends to ±1.
        case 1: return std::abs (u) <= 0.5 ? u : std::copysign (1.0 - 0.25 / std::abs (u), u);
        case 2: return kelClamp (u, -1.0, 1.0);
        case 3: return std::sin (u);
        case 4: return biasedCurve (kBiased4, u);
        default: return biasedCurve (kBiased5, u);
    }
}

double KelDriveOS_antiderivative (int curve, double u) noexcept
{
    const double m = std::abs (u);
    switch (curve)
    {
        case 0: return logCosh (u);
        case 1: return m <= 0.5 ? 0.5 * u * u : m - 0.25 * std::log (m) - kSoftClipOffset;
        case 2: return m <= 1.0 ? 0.5 * u * u : m - 0.5;
        // F(0) = -1 here; the constant cancels in the difference quotient.
        case 3: return -std::cos (u);
        case 4: return biasedAntiderivative (kBiased4, u);
        default: return biasedAntiderivative (kBiased5, u);
    }
}

void KelDriveOS_Ctor (KelDriveOS* unit)
{
    if (!kelCheckWiring (unit, "KelDriveOS", 4, 1))
        return;
    const double rate = unit->mRate->mSampleRate;
    unit->sampleRate = rate > 1.0 ? rate : kFallbackRate;
    const double highRate = 2.0 * unit->sampleRate;
    // About 0.999673 at 48 kHz (high rate 96 kHz).
    unit->dcCoef = 1.0 - kKelTwoPi * kDcBlockerHz / highRate;
    unit->emphCoef = 1.0 - std::exp (-kKelTwoPi * kEmphasisHz / highRate);
    unit->up.reset();
    unit->down.reset();
    unit->u1 = unit->F1 = 0.0;
    unit->curveOfF1 = 0;
    unit->prevDry = 0.0;
    unit->prevDrive = 0.0;
    unit->havePrev = false;
    unit->emphLow = unit->deemphIn = unit->deemphOut = 0.0;
    unit->dcIn = unit->dcOut = 0.0;
    kelFinishConstruction (unit, unit->params, &KelDriveOS_next);
}

void KelDriveOS_next (KelDriveOS* unit, int numSamples)
{
    kelBeginBlock (unit->params, unit, numSamples);
    float* out = unit->mOutBuf[0];

    for (int i = 0; i < numSamples; ++i)
    {
        const float signal = unit->params[0].at (i);
        const float driveInput = unit->params[1].at (i);
        const int curve = curveOf (unit->params[2].at (i));
        const float mixInput = unit->params[3].at (i);

        const float x = kelIsFinite (signal) ? signal : 0.0f;
        const double drive = kelIsFinite (driveInput) ? driveInput : 0.0;
        const double mix = kelIsFinite (mixInput) ? kelClamp (mixInput, 0.0, 1.0) : 0.0;

        const KelSamplePair p = unit->up.process (x);
        // The first sample of the pair sits halfway in time, so it takes the mean of the previous
        // and current drive; the very first sample has no previous drive and takes the current
        // one.
        const double firstDrive = unit->havePrev ? 0.5 * (unit->prevDrive + drive) : drive;
        const double w1 = shape (unit, p.first, firstDrive, curve, mix);
        const double w2 = shape (unit, p.second, drive, curve, mix);
        unit->prevDrive = drive;
        unit->havePrev = true;
        const float y = unit->down.process (static_cast<float> (w1), static_cast<float> (w2));
        if (!kelIsFinite (y))
        {
            // Only an input near the float range can overflow in the resamplers; they are
            // cleared with the shaping state so the overflow does not linger in their rings.
            resetShaping (unit, curve);
            unit->up.reset();
            unit->down.reset();
            out[i] = 0.0f;
        }
        else
        {
            out[i] = y;
        }
    }
}
