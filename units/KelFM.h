#pragma once

// KelFM: two-operator FM oscillator. A sine modulator with self-feedback phase-modulates a
// sine carrier; both run at twice the rate and the carrier is decimated back. Inputs:
// 0 frequency (Hz), 1 modulator ratio, 2 index (radians), 3 feedback (0 to 1), 4 seed
// (read at construction). One output, delayed 15.5 samples by the decimator.

#include "KelDownsampler2x.h"
#include "KelParam.h"

#include "SC_Unit.h"

struct KelFM : public Unit
{
    double sampleRate;   // server rate; 48000 when the server reports 1 or less
    uint32 seed;         // phase seed from input 4 (0: both phases start at 0), kept for resets
    double carrierPhase; // in cycles, [0, 1)
    double modPhase;     // in cycles, [0, 1)
    double modLast;      // most recent modulator output
    double modPrev;      // the modulator output before it
    double prevFreq;     // previous sample's clamped frequency (Hz)
    double prevRatio;    // previous sample's clamped ratio
    double prevIndex;    // previous sample's clamped index
    double prevFeedback; // previous sample's clamped feedback amount, before squaring
    bool havePrev;       // the four previous values are valid
    KelDownsampler2x decimator;
    KelParam params[4];
};

// The feedback factor fb scaled down for a modulator frequency above 0.18 of the rate.
double KelFM_limitFeedback (double fb, double modulatorFrequency, double sampleRate) noexcept;

void KelFM_Ctor (KelFM* unit);
void KelFM_next (KelFM* unit, int numSamples);
