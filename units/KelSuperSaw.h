#pragma once

// KelSuperSaw: seven detuned sawtooth voices spread over two outputs (left, right).
// Inputs: 0 frequency (Hz), 1 detune, 2 mix (centre against side voices), 3 spread, each
// 0 to 1. The voices' wraps are band-limited by one anti-aliasing bank per output.

#include "KelAntiAliasBank.h"
#include "KelParam.h"

#include "SC_Unit.h"

struct KelSuperSaw : public Unit
{
    static constexpr int kVoices = 7;

    double sampleRate;         // the server's rate, unchanged
    double initPhase[kVoices]; // start phases, drawn at construction and kept for resets
    double phase[kVoices];     // voice phases in [0, 1)
    double ratio[kVoices];     // frequency ratio of each voice
    double gainL[kVoices];     // each voice's gain into the left output
    double gainR[kVoices];     // each voice's gain into the right output
    float cachedDetune;        // detune of the last coefficient computation
    float cachedMix;           // mix of the last computation
    float cachedSpread;        // spread of the last computation
    bool cacheValid;           // the cached values and the coefficients belong together
    KelAntiAliasBank bankL;
    KelAntiAliasBank bankR;
    KelParam params[4];
};

// The detune curve: the share of the full voice offsets used at detune x (clamped to [0, 1]).
double KelSuperSaw_detuneAmount (double x) noexcept;

// Centre and side voice amplitudes at mix m (clamped to [0, 1]).
struct KelSuperSawMix
{
    double centre, side;
};
KelSuperSawMix KelSuperSaw_mixAmplitudes (double m) noexcept;

void KelSuperSaw_Ctor (KelSuperSaw* unit);
void KelSuperSaw_next (KelSuperSaw* unit, int numSamples);
