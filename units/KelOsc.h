#pragma once

// KelOsc: band-limited oscillator morphing sine, triangle, sawtooth and pulse, with hard
// sync to an internal master. Inputs: 0 frequency (Hz), 1 shape (0 to 3), 2 width,
// 3 sync frequency (Hz, off when not above 0). One output, one sample late: corners get a
// two-sample cubic correction, jumps the anti-aliasing bank.

#include "KelAntiAliasBank.h"
#include "KelParam.h"

#include "SC_Unit.h"

struct KelOsc : public Unit
{
    double sampleRate;     // the server's rate, unchanged
    double phase;          // oscillator phase in [0, 1)
    double syncPhase;      // sync master phase in [0, 1); runs only while sync is on
    double pending;        // value computed for the current instant, written next sample
    double corrCur;        // corner correction of the sample written now
    double corrNext;       // corner correction of the value computed now
    KelAntiAliasBank bank; // band-limits the jumps
    KelParam params[4];
};

// Weights of the four shapes (sine, triangle, sawtooth, pulse) for a shape value.
struct KelOscWeights
{
    double sine, triangle, saw, pulse;
};

KelOscWeights KelOsc_weights (double shape) noexcept;

void KelOsc_Ctor (KelOsc* unit);
void KelOsc_next (KelOsc* unit, int numSamples);
