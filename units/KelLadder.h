#pragma once

// KelLadder: four-stage transistor-ladder filter run at four times the rate, with six
// modes: 0 four-pole low-pass, 1 two-pole low-pass, 2 band-pass, 3 four-pole high-pass,
// 4 diode ladder, 5 gain-compensated low-pass. Inputs: 0 signal, 1 cutoff (Hz),
// 2 resonance (0 to 1), 3 drive, 4 mode. One output, delayed 35.5 samples by the
// resampler chain. The filter core is single precision with a rational saturator.

#include "KelDownsampler2x.h"
#include "KelParam.h"
#include "KelUpsampler2x.h"

#include "SC_Unit.h"

struct KelLadder : public Unit
{
    double sampleRate; // the server's rate, unchanged
    float prevIn;      // shaped input of the previous tick (stage 1's previous input)
    float prev1;       // stage outputs of the previous tick: the previous inputs of stages 2-4
    float prev2;
    float prev3;
    float s1, s2, s3, s4;            // ladder stage outputs
    float d1, d2, d3, d4;            // diode ladder stages (mode 4)
    float g;                         // ladder stage gain
    float rc;                        // resonance compensation
    float diodeG;                    // diode stage coefficient
    float cachedCutoff;              // cutoff input the coefficients belong to; NaN when none
    KelUpsampler2x up;               // base rate to twice the rate
    KelUpsampler2xShort upShort;     // twice to four times the rate
    KelDownsampler2xShort downShort; // four times to twice the rate
    KelDownsampler2x down;           // twice the rate back to the base rate
    KelParam params[5];
};

// z (27 + z^2) / (27 + 9 z^2) within +-3, +-1 beyond; a NaN stays NaN.
float KelLadder_tanhR (float z) noexcept;

// Input gain of a drive value: 0 below 0, d up to 1, then half as steep up to 4, 2.5 beyond.
float KelLadder_driveGain (float drive) noexcept;

void KelLadder_Ctor (KelLadder* unit);
void KelLadder_next (KelLadder* unit, int numSamples);
