#pragma once

// KelSvf: mono multimode filter. Modes 0 to 4 (low, band, high, notch, peak) are a
// trapezoidal state-variable filter whose integrator gains the drive softens by
// tanh(z)/z of the previous high and band values; modes 5 (low-pass) and 6 (high-pass)
// are two trapezoidal one-poles with a saturating resonance feedback. Inputs: 0 signal,
// 1 cutoff (Hz), 2 resonance (0 to 1), 3 mode, 4 drive (0 to 16). One output.
//
// Separate softening factors can pump high-resonance, high-cutoff settings into a ring
// that sustains itself far above full scale. A guard watches for that ring (above full
// scale, with quiet input, its largest energy holding from one span of eight 256-sample
// windows to the next, where the energy of every stable setting falls) and only then
// softens both integrators by one common factor, the geometric mean of the two, under
// which their energy can only fall without input; the separate factors return once the
// integrators are silent.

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

    // Guard against a self-sustained ring of the driven integrators (modes 0-4).
    bool ringGuard;      // both integrators softened by one common factor until silence
    double windowInput;  // largest |x| in the current window
    double windowPeak;   // largest |band|, |low| or |high| in the current window
    double spanEnergy;   // largest ic1^2 + ic2^2 in the current span of quiet windows
    double ringEnergy;   // the same of the span before; 0 when none
    int32 windowSamples; // samples in the current window
    int32 quietWindows;  // quiet windows in the current span: a ring above full scale, quiet input
    KelParam params[5];
};

void KelSvf_Ctor (KelSvf* unit);
void KelSvf_next (KelSvf* unit, int numSamples);
