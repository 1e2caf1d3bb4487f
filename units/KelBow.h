#pragma once

// KelBow: bowed-string-like oscillator. A sawtooth minus 0.75 times itself delayed by a
// width gives two jumps per period (band-limited by the anti-aliasing bank); width, pitch
// and level jitter from period to period, two one-pole low-passes follow the pitch, noise
// is added around the jumps and a 5 Hz DC blocker ends the chain.
// Inputs: 0 frequency (Hz), 1 width, 2 brightness, 3 noise amount, 4 instability,
// 5 seed (read at construction). One output.

#include "KelAntiAliasBank.h"
#include "KelNoise.h"
#include "KelParam.h"

#include "SC_Unit.h"

struct KelBow : public Unit
{
    double sampleRate;     // the server's rate, unchanged
    uint32 seed;           // the seed in use, kept for resets
    KelNoise rng;          // jitter and noise
    double phase;          // oscillator phase in [0, 1)
    double lp1;            // first brightness one-pole
    double lp2;            // second brightness one-pole
    double dcIn;           // DC blocker: previous input
    double dcOut;          // DC blocker: previous output
    double noiseLow;       // 1 kHz one-pole of the noise high-pass
    double noiseLp;        // 6 kHz noise low-pass
    double dcCoef;         // DC blocker pole, 1 - 10 pi / SR (5 Hz)
    double noiseHpCoef;    // 1 - exp(-2 pi 1000 / SR)
    double noiseLpCoef;    // 1 - exp(-2 pi 6000 / SR)
    bool periodReady;      // this period's width, pitch factor and amplitude are drawn
    bool bankPrimed;       // the waveform's start value has been handed to the bank
    double lastJitter;     // previous pitch-jitter average
    double width;          // this period's width g
    double freqFactor;     // this period's pitch factor
    double amplitude;      // this period's amplitude
    KelAntiAliasBank bank; // band-limits the two jumps
    KelParam params[5];
};

// The level normaliser for width g, which keeps the waveform's power near that of a sawtooth.
double KelBow_normaliser (double g) noexcept;

void KelBow_Ctor (KelBow* unit);
void KelBow_next (KelBow* unit, int numSamples);
