#pragma once

// KelAntiAliasBank: turns the jumps of a naively computed waveform into the step response
// of a fixed analogue low-pass prototype, held as eight parallel complex one-pole sections.
//
//   per sample:   z_k <- z_k * exp(p_k)                         (advance)
//   jump D at t:  z_k <- z_k + D * (r_k / p_k) * exp(p_k * t)     (addStep; t in [0, 1] samples
//                                                                 since the jump)
//   output:       sum_k Re(z_k), added to the naive waveform
//
// p_k and r_k are the prototype's poles and residues in radians per sample. The step
// corrections of all sections sum to -1 at the instant of a step, so naive step plus
// correction starts at the old value and settles on the new one. Holds at any sample rate;
// the prototype's top pole pair sits near 20.2 kHz, so rates below about 40 kHz let more
// of the step through.

#include "KelMath.h"

#include <cmath>

struct KelComplex
{
    double re;
    double im;
};

struct KelAntiAliasBank
{
    static constexpr int kSections = 8;

    KelComplex state[kSections];       // running section states
    KelComplex pole[kSections];        // p_k * 2 pi / SR: the section's pole per sample
    KelComplex decay[kSections];       // exp(pole[k]): carries a state one sample on
    KelComplex stepResidue[kSections]; // r_k / p_k: what a unit step adds at its instant

    // The prototype's poles p_k and residues r_k, in Hz. Sections 0 and 2 are a third-order
    // Butterworth high-pass corner at 20 Hz, the others the low-pass poles near 20 kHz;
    // sections 2 to 7 each carry a conjugate pair through their real part.
    static constexpr KelComplex kPrototypePoles[kSections] = {
        {-19.99999999999999, 0.0},
        {-6297.997056605768, 0.0},
        {-10.000000000000018, 17.32050807568877},
        {-5561.9825585455355, 7721.564144482811},
        {-3936.722737570645, 13650.19780181135},
        {-2348.139919172614, 17360.27161948123},
        {-1177.5927594532213, 19350.80475283612},
        {-351.8363400542262, 20192.23851486371},
    };
    static constexpr KelComplex kPrototypeResidues[kSections] = {
        {-0.13806045240640685, 0.0},
        {10325.399897117604, 0.0},
        {-0.13756831963707938, 0.07999191657476068},
        {-16453.622887215584, -7298.69713359616},
        {7771.017375184153, 9555.136477869532},
        {-825.4284981496819, -6790.77302673455},
        {-1529.6256419632844, 2560.172369638269},
        {755.24579892029, -310.3432567202606},
    };

    static KelComplex multiply (KelComplex a, KelComplex b) noexcept
    {
        return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
    }

    static KelComplex divide (KelComplex a, KelComplex b) noexcept
    {
        const double d = b.re * b.re + b.im * b.im;
        return {(a.re * b.re + a.im * b.im) / d, (a.im * b.re - a.re * b.im) / d};
    }

    static KelComplex exp (KelComplex z) noexcept
    {
        const double m = std::exp (z.re);
        if (z.im == 0.0) // the real sections need no rotation
            return {m, 0.0};
        return {m * std::cos (z.im), m * std::sin (z.im)};
    }

    void init (double sampleRate) noexcept
    {
        const double x = kKelTwoPi / sampleRate;
        for (int k = 0; k < kSections; ++k)
        {
            pole[k] = {kPrototypePoles[k].re * x, kPrototypePoles[k].im * x};
            decay[k] = exp (pole[k]);
            const KelComplex r = {kPrototypeResidues[k].re * x, kPrototypeResidues[k].im * x};
            stepResidue[k] = divide (r, pole[k]);
        }
        clear();
    }

    void clear() noexcept
    {
        for (auto& z : state)
            z = {0.0, 0.0};
    }

    void advance() noexcept
    {
        for (int k = 0; k < kSections; ++k)
        {
            KelComplex z = multiply (state[k], decay[k]);
            if (std::abs (z.re) < kKelFlushLevel && std::abs (z.im) < kKelFlushLevel)
                z = {0.0, 0.0};
            state[k] = z;
        }
    }

    // The correction of a unit step that happened t samples ago, per section. A unit with two
    // banks of one rate computes it once and adds it to both with their own heights.
    void stepShape (double t, KelComplex (&shape)[kSections]) const noexcept
    {
        for (int k = 0; k < kSections; ++k)
            shape[k] = multiply (stepResidue[k], exp ({pole[k].re * t, pole[k].im * t}));
    }

    void addShape (double height, const KelComplex (&shape)[kSections]) noexcept
    {
        for (int k = 0; k < kSections; ++k)
        {
            state[k].re += height * shape[k].re;
            state[k].im += height * shape[k].im;
        }
    }

    void addStep (double height, double t) noexcept
    {
        KelComplex shape[kSections];
        stepShape (t, shape);
        addShape (height, shape);
    }

    double output() const noexcept
    {
        double sum = 0.0;
        for (const auto& z : state)
            sum += z.re;
        return sum;
    }

    bool isFinite() const noexcept
    {
        for (const auto& z : state)
            if (!std::isfinite (z.re) || !std::isfinite (z.im))
                return false;
        return true;
    }
};
