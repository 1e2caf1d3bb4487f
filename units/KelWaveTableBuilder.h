#pragma once

// Builds KelWave's wavetable set from one list of sine amplitudes per wave.
//
//   level k:  s_k(t) = sum_{n=1..H_k} b_n * sigma(n, H_k) * sin(2 pi n t / 256),
//             sigma(n, H) = sinc(n / (H + 1)) for levels 0 to 4, 1 for levels 5 to 7
//   gain:     g = min((1/sqrt 3) / rms(s_0), 0.96 / peak(s_0)), shared by all levels
//   limit:    a level whose scaled peak exceeds 0.995 is scaled to a peak of 0.995
//   sample:   round(32767 * gain * s_k(t))
//
// Runs at build time (the set is compiled in as constant data) and in the tests.

#include "KelWaveTables.h"

// The sine amplitudes b_1 to b_127 of a wave (b[0], the DC term, is always 0).
using KelWaveSpectrum = double[kKelWaveMaxHarmonic + 1];
void KelWave_spectrum (int wave, KelWaveSpectrum& b);

void KelWave_buildTables (KelWaveTableSet& tables);
