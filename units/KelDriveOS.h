#pragma once

// KelDriveOS: mono waveshaper with six curves (0 tanh, 1 soft clip, 2 hard clip, 3 sine,
// 4 biased tanh, 5 biased tanh with pre- and de-emphasis) at twice the rate, each sample
// shaped as the mean of its curve between two successive inputs (antiderivative
// anti-aliasing). The biased curves pass a 5 Hz DC blocker. Inputs: 0 signal, 1 drive,
// 2 curve, 3 mix (0 dry, 1 shaped). One output, delayed 31.25 samples.

#include "KelDownsampler2x.h"
#include "KelParam.h"
#include "KelUpsampler2x.h"

#include "SC_Unit.h"

struct KelDriveOS : public Unit
{
    double sampleRate; // server rate; 48000 when the server reports 1 or less
    double dcCoef;     // DC blocker pole at twice the rate: 1 - 10 pi / (2 SR) (5 Hz)
    double emphCoef;   // pre-emphasis low-pass coefficient at twice the rate (3.5 kHz)
    KelUpsampler2x up;
    KelDownsampler2x down;
    double u1;          // previous shaper input
    double F1;          // antiderivative of curveOfF1 at u1
    int curveOfF1;      // the curve F1 was computed for
    double prevDry;     // previous twice-the-rate input sample
    double prevDrive;   // previous sample's drive
    bool havePrev;      // prevDrive is valid
    double emphLow;     // pre-emphasis low-pass state
    double deemphIn;    // de-emphasis input history
    double deemphOut;   // de-emphasis output history
    double dcIn, dcOut; // DC blocker history
    KelParam params[4];
};

// The curve f_c and its antiderivative F_c, for curves 0 to 5.
double KelDriveOS_curve (int curve, double u) noexcept;
double KelDriveOS_antiderivative (int curve, double u) noexcept;

void KelDriveOS_Ctor (KelDriveOS* unit);
void KelDriveOS_next (KelDriveOS* unit, int numSamples);
