#pragma once

// KelDelay: stereo modulated delay in the manner of a tape echo. Two lines of up to two
// seconds with smoothed times, wow and flutter, a tone low-pass and a high-pass in the
// repeats, soft saturation, cross-feed that becomes ping-pong, ducking of the repeats by
// the dry signal, and a dry/wet mix.
// Inputs: 0 left, 1 right, 2 left time (s), 3 right time (s), 4 feedback, 5 tone,
// 6 high-pass (Hz), 7 modulation depth, 8 drive, 9 cross-feed, 10 ducking, 11 mix.
// Outputs: 0 left, 1 right. Its two lines are one real-time block.

#include "KelDelayLine.h"
#include "KelParam.h"
#include "KelQuadLfo.h"

#include "SC_Unit.h"

#include <cstdint>

struct KelDelay : public Unit
{
    double sampleRate;     // the server's rate, or 48000 when it is not above 1
    KelDelayLine lines[2]; // left, right
    double k60;            // delay-time smoothing step, 60 ms
    double k5, k180;       // ducking envelope attack (5 ms) and release (180 ms) steps
    double delay[2];       // smoothed delays in samples; -1 marks a start at the target
    double tone[2];        // tone low-pass states
    double highPass[2];    // high-pass states (the low part that is taken away)
    double envelope;       // ducking envelope of the dry signal
    KelQuadLfo lfo[4];     // wow left, wow right, flutter left, flutter right
    int32 counter;         // samples, for renormalising the oscillators every 64th
    KelParam params[12];
    void* rtBlock;        // the real-time block, null when none was obtained
    uint64_t rtBlockSize; // bytes asked for
    uint64_t constructed; // kelMarkConstructed's stamp: this record's constructor ran
};

// Samples of each line at rate R.
uint64_t KelDelay_lineLength (double sampleRate) noexcept;

// Bytes of KelDelay's block at rate R.
uint64_t KelDelay_memSize (double sampleRate) noexcept;

void KelDelay_Ctor (KelDelay* unit);
void KelDelay_next (KelDelay* unit, int numSamples);
void KelDelay_next_clear (KelDelay* unit, int numSamples);
void KelDelay_Dtor (KelDelay* unit);
