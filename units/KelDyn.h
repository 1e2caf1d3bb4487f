#pragma once

// KelDyn: stereo compressor keyed by a separate stereo signal. The key passes an optional
// second-order high-pass, its level blends peak and RMS, a quadratic soft knee gives the
// target gain change in dB, a fast and a slow envelope follow it and are combined by a
// weight; make-up gain is added and a mix scales the whole change.
// Inputs: 0, 1 signal (left, right), 2, 3 key (left, right), 4 threshold (dB), 5 ratio,
// 6 knee width (dB), 7 attack (s), 8 release (s), 9 key high-pass cutoff (Hz), 10 RMS
// share, 11 slow-envelope weight, 12 make-up (dB), 13 mix. Outputs: left, right.

#include "KelParam.h"

#include "SC_Unit.h"

struct KelDyn : public Unit
{
    double sampleRate; // server rate; 48000 when the server reports 1 or less
    double msCoef;     // mean-square one-pole, 1 - exp(-1 / (0.01 SR)): 10 ms
    double keyL1;      // left key high-pass, first integrator
    double keyL2;      // left key high-pass, second integrator
    double keyR1;      // right key high-pass, first integrator
    double keyR2;      // right key high-pass, second integrator
    double cutoff;     // the key cutoff g, a1, a2, a3 were made for; -1 before the first
    double g;          // tan(pi fc / SR)
    double a1;         // 1 / (1 + g (g + sqrt 2))
    double a2;         // g a1
    double a3;         // g a2
    double meanSquare; // mean square of the key
    double fastEnv;    // fast gain envelope, dB
    double slowEnv;    // slow gain envelope, dB
    // The envelope coefficients depend only on attack and release; they are cached for the
    // times they were last computed from, so a held setting costs no exponentials.
    double coefAttack;      // attack time the coefficients below belong to; -1 before the first
    double coefRelease;     // release time they belong to
    double fastAttackCoef;  // 1 - exp(-1 / (attack SR))
    double fastReleaseCoef; // 1 - exp(-1 / (release SR))
    double slowAttackCoef;  // 1 - exp(-1 / (max(attack, 0.045) SR))
    double slowReleaseCoef; // 1 - exp(-1 / (clamp(4.5 release, 0.05, 8) SR))
    KelParam params[14];
};

// The target gain change in dB (0 or negative) for an overshoot o over the threshold in dB.
double KelDyn_staticCurve (double overshoot, double ratio, double knee) noexcept;

// Slow envelope times for the given attack and release, in seconds.
double KelDyn_slowAttack (double attack) noexcept;
double KelDyn_slowRelease (double release) noexcept;

void KelDyn_Ctor (KelDyn* unit);
void KelDyn_next (KelDyn* unit, int numSamples);
