#pragma once

// KelString: plucked or struck string resonator driven by an excitation signal. Two
// slightly detuned waveguide loops (integer tap plus a fractional all-pass, a one-pole
// loss filter, two optional dispersion all-passes, a loop gain from the decay time), a
// tension envelope that raises the pitch with the string's amplitude, a pickup comb and a
// 12 Hz DC blocker. Every coefficient follows the inputs sample by sample.
// Inputs: 0 excitation, 1 frequency (Hz), 2 decay (s), 3 damping, 4 dispersion,
// 5 pickup position, 6 tension modulation, 7 mute. One output. Its three lines are one
// real-time block.

#include "KelDelayLine.h"
#include "KelParam.h"

#include "SC_Unit.h"

#include <cstdint>

struct KelString : public Unit
{
    double sampleRate;              // the server's rate, or 48000 when it is not above 1
    KelDelayLine strings[2];        // the two loops
    KelDelayLine pickup;            // the pickup comb's line
    double loss[2];                 // loss-filter states
    double disp1In[2], disp1Out[2]; // first dispersion all-pass: previous input and output
    double disp2In[2], disp2Out[2]; // second dispersion all-pass
    double tuneIn[2], tuneOut[2];   // tuning all-pass: previous input and output
    double last[2];                 // each string's last output
    double envelope;                // tension envelope of the first string's amplitude
    double attack, release;         // its steps: 2 ms and 80 ms
    double dcPole;                  // DC blocker pole, 1 - 2 pi 12 / R
    double dcIn, dcOut;             // DC blocker previous input and output
    KelParam params[8];
    void* rtBlock;        // the real-time block, null when none was obtained
    uint64_t rtBlockSize; // bytes asked for
    uint64_t constructed; // kelMarkConstructed's stamp: this record's constructor ran
};

struct KelStringLengths
{
    uint64_t string; // samples of each string line
    uint64_t pickup; // samples of the pickup line
};

KelStringLengths KelString_lengths (double sampleRate) noexcept;

// Bytes of KelString's block at rate R.
uint64_t KelString_memSize (double sampleRate) noexcept;

void KelString_Ctor (KelString* unit);
void KelString_next (KelString* unit, int numSamples);
void KelString_next_clear (KelString* unit, int numSamples);
void KelString_Dtor (KelString* unit);
