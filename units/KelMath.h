#pragma once

// Small numeric helpers shared by the Kel units.
//
// The clamps here let a NaN through on purpose: the units rely on a NaN reaching their
// outputs, where the non-finite test resets them.

#include <cmath>
#include <cstddef>
#include <utility>

// Recursive states whose magnitude falls below this are stored as exact zeros, which keeps
// them out of the denormal range.
static constexpr double kKelFlushLevel = 1e-20;

inline double kelFlush (double x) noexcept
{
    return std::abs (x) < kKelFlushLevel ? 0.0 : x;
}

// lo if x < lo, hi if x > hi, otherwise x (a NaN stays NaN).
inline double kelClamp (double x, double lo, double hi) noexcept
{
    return x < lo ? lo : (x > hi ? hi : x);
}

// floor(x). Without SSE4.1 the library's floor costs a call or a long inline sequence;
// phases are small, so a truncation and one correction do, with std::floor beyond 2^52
// (where every double is whole) and for NaN.
inline double kelFloor (double x) noexcept
{
    if (!(std::abs (x) < 4503599627370496.0))
        return std::floor (x);
    const double t = static_cast<double> (static_cast<long long> (x));
    return t > x ? t - 1.0 : t;
}

// x - floor(x): the fractional part, in [0, 1) also for negative x.
inline double kelFrac (double x) noexcept
{
    return x - kelFloor (x);
}

inline bool kelIsFinite (double x) noexcept
{
    return std::isfinite (x);
}

static constexpr double kKelPi = 3.14159265358979323846;
static constexpr double kKelTwoPi = 2.0 * kKelPi;

// Taylor series in x^2, highest power first: sin(x) / x and cos(x) on [-pi/4, pi/4].
static constexpr double kKelSinSeries[] = {
    -1.0 / 1307674368000.0, 1.0 / 6227020800.0, -1.0 / 39916800.0, 1.0 / 362880.0,
    -1.0 / 5040.0,          1.0 / 120.0,        -1.0 / 6.0,        1.0};
static constexpr double kKelCosSeries[] = {1.0 / 20922789888000.0,
                                           -1.0 / 87178291200.0,
                                           1.0 / 479001600.0,
                                           -1.0 / 3628800.0,
                                           1.0 / 40320.0,
                                           -1.0 / 720.0,
                                           1.0 / 24.0,
                                           -0.5,
                                           1.0};

namespace kelDetail
{
template <size_t N, size_t... I>
inline double horner (const double (&coefficients)[N], double x, std::index_sequence<I...>) noexcept
{
    double sum = 0.0;
    ((sum = sum * x + coefficients[I]), ...);
    return sum;
}
} // namespace kelDetail

// The polynomial with the given coefficients, highest power first, at x; written out in
// full at compile time, since these run per sample.
template <size_t N>
inline double kelHorner (const double (&coefficients)[N], double x) noexcept
{
    return kelDetail::horner (coefficients, x, std::make_index_sequence<N>());
}

// sin(2 pi q) for any finite q, to within a few units in the last place: the phase is
// reduced to a quarter cycle around the nearest multiple of 1/4, then Taylor series of
// sin and cos (exact there to below 1e-16) are used. Several times faster than std::sin
// for the per-voice phase warps that need it every sample.
inline double kelSinCycle (double q) noexcept
{
    const double quarters = kelFloor (4.0 * q + 0.5);
    const double x = kKelTwoPi * (q - 0.25 * quarters); // in [-pi/4, pi/4]
    const double x2 = x * x;
    const int quadrant = static_cast<int> (static_cast<long long> (quarters) & 3);
    if ((quadrant & 1) == 0)
    {
        const double s = x * kelHorner (kKelSinSeries, x2);
        return quadrant == 0 ? s : -s;
    }
    const double c = kelHorner (kKelCosSeries, x2);
    return quadrant == 1 ? c : -c;
}
