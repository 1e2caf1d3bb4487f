#pragma once

// KelCab: stereo loudspeaker-cabinet simulator. Each channel is convolved directly with
// one of four built-in 128-tap cabinet responses (recorded at 48 kHz, resampled once at
// construction for other rates); a tilt shifts the balance around 2400 Hz, a soft
// saturation sets in above a threshold of a shared level envelope, and a width control
// adds the high band of the mid signal to the side signal.
// Inputs: 0, 1 signal (left, right), 2 cabinet (0 to 3), 3 tilt, 4 width.
// Outputs: left, right.

#include "KelCabResponses.h"
#include "KelParam.h"

#include "SC_Unit.h"

struct KelCab : public Unit
{
    static constexpr int kMaxTaps = 512;

    double sampleRate;                    // server rate; 48000 when the server reports 1 or less
    double tiltCoef;                      // 1 - exp(-2 pi min(0.45 SR, 2400) / SR)
    double widthCoef;                     // 1 - exp(-2 pi min(0.45 SR, 3000) / SR)
    double attackCoef;                    // 1 - exp(-1 / (0.002 SR)): 2 ms
    double releaseCoef;                   // 1 - exp(-1 / (0.045 SR)): 45 ms
    double breakupCoef;                   // 1 - exp(-2 pi 10 / SR): 10 Hz
    double envelope;                      // level envelope shared by both channels
    double breakupLowL;                   // 10 Hz one-pole of the left breakup signal
    double breakupLowR;                   // 10 Hz one-pole of the right breakup signal
    int32 nativeRate;                     // 1: the built-in responses are used in place; 0: the resampled rows
    int32 irLength;                       // taps used and history length, 1 to 512
    double ir[kKelCabCabinets][kMaxTaps]; // resampled responses (nativeRate 0)
    double historyL[kMaxTaps];            // left input history, a ring of irLength entries
    double historyR[kMaxTaps];            // right input history
    double tiltLowL;                      // 2400 Hz one-pole, left
    double tiltLowR;                      // 2400 Hz one-pole, right
    double widthLow;                      // 3000 Hz one-pole of the mid signal
    int32 pos;                            // ring position of the newest input sample
    KelParam params[5];
};

// The cabinet a cabinet input selects: floor(v + 0.5) within [0, 3]; NaN selects 0.
int KelCab_cabinet (float v) noexcept;

// The tilt offset o of a tilt input: 1.1 (t - 0.5) within [-0.55, 0.55]; 0 when not finite.
double KelCab_tilt (float t) noexcept;

void KelCab_Ctor (KelCab* unit);
void KelCab_next (KelCab* unit, int numSamples);
