#pragma once

// KelTransient: stereo transient shaper. Three envelope followers of different speeds run
// on the louder channel; fast over middle marks attacks, slow over middle marks sustain.
// Each difference, scaled by its amount, gives one gain change in dB, smoothed over
// 0.5 ms and applied to both channels.
// Inputs: 0, 1 signal (left, right), 2 attack amount, 3 sustain amount, 4 speed.
// Outputs: left, right.

#include "KelParam.h"

#include "SC_Unit.h"

struct KelTransient : public Unit
{
    double sampleRate;       // server rate; 48000 when the server reports 1 or less
    double speed;            // the speed the envelope coefficients belong to
    double gainCoef;         // gain smoothing, 1 - exp(-1 / (0.0005 SR))
    double fastAttackCoef;   // each envelope coefficient is 1 - exp(-1 / (m tau SR)),
    double fastReleaseCoef;  //   m = 2^(1 - 2 speed), with tau 0.5 ms and 15 ms (fast),
    double middleAttackCoef; //   16 ms and 65 ms (middle), 35 ms and 280 ms (slow)
    double middleReleaseCoef;
    double slowAttackCoef;
    double slowReleaseCoef;
    double fastEnv;
    double middleEnv;
    double slowEnv;
    double gainDb; // smoothed gain change
    KelParam params[5];
};

// The target gain change in dB for the three envelope levels and the two amounts.
double KelTransient_target (double fast, double middle, double slow, double attack, double sustain) noexcept;

// The time-constant factor m = 2^(1 - 2 speed).
double KelTransient_timeFactor (double speed) noexcept;

void KelTransient_Ctor (KelTransient* unit);
void KelTransient_next (KelTransient* unit, int numSamples);
