#pragma once

// KelSvf: mono multimode filter. Modes 0 to 4 (low, band, high, notch, peak) are a
// trapezoidal state-variable filter whose integrator gains the drive softens by
// tanh(z)/z of the previous high and band values; modes 5 (low-pass) and 6 (high-pass)
// are two trapezoidal one-poles with a saturating resonance feedback. Inputs: 0 signal,
// 1 cutoff (Hz), 2 resonance (0 to 1), 3 mode, 4 drive (0 to 16). One output.
//
// Separate softening factors can pump high-resonance, high-cutoff settings into a ring
// far above anything the filter was fed. The undriven filter (drive 0, same cutoff,
// resonance and input) runs beside the driven one and bounds it: when the driven sample's
// band, low and high values would carry more than six times the undriven filter's level
// (its band^2 + low^2 + high^2, held with a 0.5 s release) plus a floor of 1e-6, both
// driven integrators are scaled down until they carry exactly that. Wherever the driven
// filter stays within that limit the bound does not act, and the unit is the formulas
// sample for sample. The level is held because the driven filter lags the undriven one:
// softened gains slow it, so it still sounds where the undriven filter's level has already
// fallen far (a released step's ring, the swing of a saw), and an instant comparison would
// cut it there.

#include "KelParam.h"

#include "SC_Unit.h"

struct KelSvf : public Unit
{
    double sampleRate;   // server rate; 48000 when the server reports 1 or less
    double ic1, ic2;     // state-variable integrator states (modes 0-4)
    double lastHigh;     // previous sample's high-pass value (modes 0-4, drive)
    double lastBand;     // previous sample's band-pass value (modes 0-4, drive)
    double s1, s2;       // one-pole stage states (modes 5-6)
    double feedback;     // previous sample's resonance feedback signal (modes 5-6)
    double dcCoef;       // DC blocker pole, 1 - 16 pi / SR (8 Hz)
    double dcIn, dcOut;  // DC blocker history (mode 5)
    bool nonlinearMode;  // the current mode is 5 or 6
    double cachedCutoff; // clamped cutoff g belongs to; -1 when none
    double g;            // tan(pi cutoff / SR)

    // The undriven filter beside the driven one (modes 0-4), which bounds it.
    double freeIc1, freeIc2; // its integrator states
    double freeLevel;        // its band^2 + low^2 + high^2, held with a release
    double levelRelease;     // per-sample factor of that release (0.5 s)
    KelParam params[5];
};

void KelSvf_Ctor (KelSvf* unit);
void KelSvf_next (KelSvf* unit, int numSamples);
