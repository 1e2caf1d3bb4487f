#pragma once

// Designs KelCab's four cabinet responses from what characterises each cabinet.
//
// Given per cabinet: taps 0 to 7, the sum of the 128 taps, the magnitude in dB at eight
// frequencies and the peak of the magnitude (dB and frequency).
//
//   target curve  T(f): a monotone cubic (Fritsch-Carlson) through the eight magnitudes
//                 and the peak over log f, continued straight beyond 15 kHz; being
//                 monotone between its points it has its maximum at the peak and nowhere
//                 overshoots it
//   head          h[0..7] as given
//   tail          h[8..127] = e(n) u(n), e(n) = 1 up to tap 48, then exp(-(n - 48) / 8.58)
//                 (a scale falling by 1e-4 by tap 127); u found by least squares
//                 (Levenberg-Marquardt, 2 x 400 steps from a flat u that carries the sum) on
//                   100 (dB|H(f_k)| - T(f_k))        at the eight frequencies and the peak
//                   100 d/df dB|H| (per kHz)         at the peak frequency
//                   dB|H(f)| - T(f)                  at 240 log-spaced points, 120 Hz to 20 kHz
//                   1e4 (sum h - S)                  the sum
//                   1e4 max(h[11] + 0.001, 0)        a swing below zero within the first dozen taps
//                   1e6 (|h[127]| - 2e-5)            the end of the decay (sign from the first pass)
//                   3e-2 u(n), 3 (u(n-1) - 2 u(n) + u(n+1))   a small, smooth u
//                 The low end (a sum near 0 but -5 dB at 100 Hz) needs a long tail; the
//                 scale e(n) and the smooth u make it fade out evenly over the last taps.
//
// Runs at build time (the responses are compiled in as constant data) and in the tests.

#include "KelCabResponses.h"

// What characterises a cabinet.
struct KelCabCharacter
{
    double head[8];        // taps 0 to 7
    double sum;            // sum of the 128 taps
    double magnitudeDb[8]; // at kKelCabCharacterHz
    double peakDb;         // the largest magnitude
    double peakHz;         // where it lies
};

static constexpr double kKelCabCharacterHz[8] = {100, 200, 1000, 2000, 3000, 5000, 8000, 15000};

extern const KelCabCharacter kelCabCharacters[kKelCabCabinets];

// The target curve of a cabinet in dB at f Hz (f >= 100).
double KelCab_targetDb (const KelCabCharacter& c, double hz) noexcept;

// The magnitude in dB of 128 taps at 48 kHz, at f Hz.
double KelCab_magnitudeDb (const double* taps, double hz) noexcept;

// Designs one cabinet; returns the largest remaining error of the fit in dB at the nine
// given points.
double KelCab_designResponse (const KelCabCharacter& c, double (&taps)[kKelCabTaps]);

void KelCab_designResponses (KelCabResponseTable& table);
