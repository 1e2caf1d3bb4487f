#pragma once

// KelVerb: stereo algorithmic reverb. A pre-delay, eight early-reflection taps, a
// four-stage eight-channel diffuser (delays, signs, a normalised Hadamard mix per stage)
// and an eight-line feedback delay network with a Householder matrix, modulated cubic
// reads, per-line damping and an optional low cut, mixed with the dry signal.
// Inputs: 0 left, 1 right, 2 size, 3 decay (s to -60 dB), 4 damping, 5 mix, 6 pre-delay
// (s), 7 modulation depth, and optionally 8 early level, 9 low cut, 10 mode; 8, 10 or 11
// inputs are used as the definition gives them. Outputs: 0 left, 1 right.
// Its 42 lines are one real-time block.

#include "KelDelayLine.h"
#include "KelParam.h"
#include "KelQuadLfo.h"

#include "SC_Unit.h"

#include <cstdint>

struct KelVerb : public Unit
{
    static constexpr int kLines = 8;  // channels of the diffuser and the network
    static constexpr int kStages = 4; // diffuser stages
    static constexpr int kMaxInputs = 11;

    double sampleRate;                      // the server's rate, or 48000 when it is not above 1
    KelDelayLine pre[2];                    // pre-delay, left and right
    KelDelayLine diffuser[kStages][kLines]; // the diffuser's lines, by stage
    KelDelayLine feedback[kLines];          // the network's lines
    double fraction[kStages][kLines];       // diffuser delay as a fraction of its stage's span
    double sign[kStages][kLines];           // diffuser sign
    KelQuadLfo lfo[kLines];                 // modulation of the network's reads
    double lowPass[kLines];                 // damping state per line
    double lowCut[kLines];                  // low-cut state per line
    double lineOut[kLines];                 // processed line outputs of the current sample
    double lineGain[kLines];                // feedback gain per line, from the decay time
    double size, sizeTarget;                // size factor 0.25 .. 1; -1 marks a start at the target
    double preDelay, preDelayTarget;        // pre-delay in samples; -1 marks a start at the target
    double decay;                           // seconds to -60 dB
    double dampCoef;                        // damping one-pole pole, exp(-2 pi fc / R)
    double modDepthTarget;                  // read modulation depth in samples
    double k50, k500;                       // 50 ms and 500 ms smoothing steps
    double earlyTarget;                     // early-reflection level
    double lowCutTarget;                    // low-cut amount
    double lowCutCoef;                      // low-cut one-pole step, 200 Hz
    int32 mode;                             // 0, 1 or 2
    double aTarget, bTarget, dTarget;       // mode multipliers: network size, diffuser size, early spacing
    double a, b, d;                         // their smoothed values; a of -1 marks a start at the targets
    double early, lowCutAmount, modDepth;   // smoothed early level, low-cut amount, modulation depth
    KelParam params[kMaxInputs];
    int32 numInputsUsed;  // 8, 10 or 11
    void* rtBlock;        // the real-time block, null when none was obtained
    uint64_t rtBlockSize; // bytes asked for
    uint64_t constructed; // kelMarkConstructed's stamp: this record's constructor ran
};

// Samples of each line kind at rate R: pre-delay, the four diffuser stages, the network.
struct KelVerbLengths
{
    uint64_t pre;
    uint64_t diffuser[KelVerb::kStages];
    uint64_t feedback;
};

KelVerbLengths KelVerb_lengths (double sampleRate) noexcept;

// Bytes of KelVerb's block at rate R.
uint64_t KelVerb_memSize (double sampleRate) noexcept;

// The input count a definition's unit with @p numInputs inputs uses: 8, 10 or 11.
int32 KelVerb_inputsUsed (uint32 numInputs) noexcept;

void KelVerb_Ctor (KelVerb* unit);
void KelVerb_next (KelVerb* unit, int numSamples);
void KelVerb_next_clear (KelVerb* unit, int numSamples);
void KelVerb_Dtor (KelVerb* unit);
