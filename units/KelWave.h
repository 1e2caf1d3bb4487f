#pragma once

// KelWave: wavetable oscillator over 32 waves (4 banks of 8) with crossfade between
// neighbouring waves, phase warp, band-limited levels chosen from the played frequency
// and up to five drifting unison voices spread across two outputs (left, right).
// Inputs: 0 frequency (Hz), 1 bank, 2 position, 3 warp, 4 unison, 5 stereo width,
// 6 seed (read at construction).

#include "KelNoise.h"
#include "KelParam.h"
#include "KelQuadLfo.h"

#include "SC_Unit.h"

// Which band-limited levels a read uses, and how much of the duller one.
struct KelWaveLevels
{
    int rich; // the level with more harmonics
    int dull; // the level with fewer harmonics (== rich when one level is used)
    double dullWeight;
};

struct KelWave : public Unit
{
    static constexpr int kVoices = 5;

    double sampleRate;         // server rate; 48000 when the server reports 1 or less
    uint32 seed;               // seed of the start phases, kept for resets
    double phase[kVoices];     // read phase of each voice in cycles; voice 0 plays alone without unison
    KelQuadLfo drift[kVoices]; // slow pitch drift of each voice
    uint32 sampleCount;        // samples since the last drift renormalisation
    double panWidth;           // the stereo width panLeft and panRight belong to
    double panLeft[kVoices];   // cos of each voice's pan angle at that width
    double panRight[kVoices];  // sin of each voice's pan angle at that width
    bool panValid;             // panLeft and panRight belong to panWidth
    double levelFrequency;     // the read frequency `levels` was chosen for
    KelWaveLevels levels;      // the band-limited levels of that frequency
    bool levelsValid;          // levels belong to levelFrequency
    KelParam params[6];
};

// Level choice for the read frequency F = warp expansion * f, at sample rate sr.
KelWaveLevels KelWave_chooseLevels (double readFrequency, double sampleRate) noexcept;

void KelWave_Ctor (KelWave* unit);
void KelWave_next (KelWave* unit, int numSamples);
