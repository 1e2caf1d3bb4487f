#pragma once

// KelBody: stereo instrument-body resonator. Each channel runs its input through 40
// band-pass modes (four fixed low body modes and 36 drawn between 600 Hz and 7.5 kHz) and
// a low-passed direct path, then a 165 Hz high-pass. The result is normalised to unit
// average gain over the audible band and, given a note frequency, compensated so the
// note's harmonics keep a steady loudness. Size scales every frequency, variation
// detunes and re-weights the right channel, mix blends in the dry signal.
// Inputs: 0, 1 signal (left, right), 2 size, 3 variation, 4 mix, 5 note frequency (Hz,
// 0 = no compensation). Outputs: left, right.
//
// Modes are trapezoidal state-variable band-passes (as in KelModal); the output
// high-pass is the same filter's high-pass output:
//   hp = (body - (k + g) s1 - s2) d,  d = 1 / (1 + g (g + k)).

#include "KelParam.h"

#include "SC_Unit.h"

static constexpr int kKelBodyModes = 40;

struct KelBodyModeSpec
{
    double freq;         // Hz at size 0
    double q;            // quality factor
    double gain;         // signed output weight
    double detuneSpread; // right-channel detune weight in [-1, 1)
    double gainSpread;   // right-channel gain weight in [-1, 1)
};

struct KelBodyFilter
{
    double g;       // tan(pi f / SR); 0 for a mode that is off
    double k;       // 1 / Q
    double a1;      // 1 / (1 + g (g + k))
    double a2;      // g a1
    double a3;      // g a2
    double outGain; // weight of the band-pass output; 0 for a mode that is off
};

struct KelBodyChannel
{
    KelBodyFilter filters[kKelBodyModes];
    double ic1[kKelBodyModes]; // first integrator of each mode
    double ic2[kKelBodyModes]; // second integrator of each mode
    double lp;                 // direct-path low-pass state
    double lpCoef;             // 1 - exp(-2 pi min(5000 scale, 0.45 SR) / SR)
    double hpS1, hpS2;         // output high-pass states
    double hpG;                // tan(pi 165 scale / SR)
    double hpK;                // 1 / 0.7
    double hpD;                // 1 / (1 + g (g + k))
};

struct KelBodyCore
{
    double sampleRate;            // the server's rate as reported
    double size, variation, note; // inputs of the current design; -1 before the first
    double normGain;              // level normalisation gain
    double compTarget;            // note-compensation target gain
    double compGain;              // compensation gain gliding towards compTarget
    double smoothCoef;            // 1 - exp(-1 / (0.02 SR)): 20 ms
    int sampleCount;              // samples since the last flush of tiny states
    bool resetFlag;               // set at construction and by a reset, cleared by every sample
    KelBodyModeSpec modes[kKelBodyModes];
    KelBodyChannel channel[2]; // left, right
};

struct KelBody : public Unit
{
    KelBodyCore core;
    KelParam params[6];
};

// The forty mode specifications: four fixed, 36 drawn from the fixed seed.
void KelBody_initModes (KelBodyCore& core) noexcept;

// Designs for the given (clamped) size, variation and note, as the block start does.
void KelBody_design (KelBodyCore& core, double size, double variation, double note) noexcept;

// |H(w)|^2 of one channel of the current design at angular frequency w (radians per sample).
double KelBody_powerResponse (const KelBodyCore& core, int channel, double w) noexcept;

// One sample of both channels: inputs already sanitised (non-finite read as 0, mix clamped,
// NaN mix as 1). Writes 0 to both outputs and clears the states when a result is not finite.
void KelBody_processSample (KelBodyCore& core, double xL, double xR, double m, float& outL, float& outR) noexcept;

void KelBody_Ctor (KelBody* unit);
void KelBody_next (KelBody* unit, int numSamples);
