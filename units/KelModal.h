#pragma once

// KelModal: stereo modal resonator. Two banks of 32 band-pass modes (left excited by
// input 0, right by input 1) tuned by ratio tables of five materials, blended by the
// material input, with decay, damping, strike position, stiffness and a left/right
// detune spread. The design inputs are read once per block; the banks are redesigned only
// when one of them moves.
// Inputs: 0, 1 excitation (left, right), 2 fundamental (Hz), 3 material, 4 decay (s),
// 5 damping, 6 strike position, 7 stiffness, 8 spread. Outputs: left, right.
//
// Each mode is a trapezoidal state-variable band-pass:
//   band = a1 ic1 + a2 (x - ic2),  low = ic2 + a2 ic1 + a3 (x - ic2),
//   ic1 <- 2 band - ic1,  ic2 <- 2 low - ic2,
// with g = tan(pi f / SR), a1 = 1 / (1 + g (g + k)), a2 = g a1, a3 = g a2, k = 1 / Q.

#include "KelParam.h"

#include "SC_Unit.h"

static constexpr int kKelModalModes = 32;
static constexpr int kKelModalMaterials = 5;

struct KelModalMode
{
    double a1;   // 1 / (1 + g (g + k)); 1 for a mode that is off
    double a2;   // g a1
    double a3;   // g a2
    double gain; // output weight of the band-pass; 0 for a mode that is off
};

struct KelModalChannel
{
    KelModalMode modes[kKelModalModes];
    double ic1[kKelModalModes]; // first integrator of each mode
    double ic2[kKelModalModes]; // second integrator of each mode
};

struct KelModalCore
{
    double sampleRate; // server rate; 48000 when the server reports 1 or less
    // The design parameters of the current design, clamped.
    double freq, material, decay, damping, position, stiffness, spread;
    int sampleCount;                                  // samples since the last flush of tiny states
    double ratio[kKelModalMaterials][kKelModalModes]; // mode-frequency ratios of each material
    double spreadTable[kKelModalModes];               // per-mode detune weights in [-1, 1)
    KelModalChannel channel[2];                       // left, right
};

// The seven design inputs, clamped, in input order 2 to 8.
struct KelModalDesign
{
    double freq, material, decay, damping, position, stiffness, spread;
};

struct KelModal : public Unit
{
    KelModalCore core;
    KelParam params[9];
};

// Fills the ratio tables and the spread table from their literal heads and the fixed seed.
void KelModal_initTables (KelModalCore& core) noexcept;

// Stores the design and computes both banks from it; modes that stay on keep their states.
void KelModal_design (KelModalCore& core, const KelModalDesign& design) noexcept;

// The frequency ratio of mode i for a material, before stiffness.
double KelModal_blendedRatio (const KelModalCore& core, double material, int i) noexcept;

// The design inputs as read from the first samples of inputs 2 to 8, clamped.
KelModalDesign KelModal_readDesign (const Unit* unit) noexcept;

void KelModal_Ctor (KelModal* unit);
void KelModal_next (KelModal* unit, int numSamples);
