#pragma once

// KelParam: reads one input of a Kel unit while it runs.
//
//   audio input   (calc rate 2): x[i] = in[i]
//   control input (calc rate 1): x[i] = start + slope * (i + 1), slope = (v - start) / n,
//                                start = the value of the previous block
//   other inputs  (scalar, demand): x[i] = v, re-read at every block start
//
// All ramp arithmetic is single precision, so a ramp from 0 to 1 over 64 samples ends on
// exactly 1, and an unchanged control input reads exactly its value.

#include "SC_Unit.h"
#include "SC_Wire.h"

struct KelParam
{
    const float* in; // the input's buffer for the current block; null until the first block
    int32 index;     // the input number
    bool isAudio;    // read sample by sample
    bool isControl;  // ramped across the block
    float value;     // value at the start of the current block (at construction: its first sample)
    float start;     // ramp start
    float slope;     // ramp step per sample

    static constexpr int32 kAudioRate = 2;
    static constexpr int32 kControlRate = 1;

    void setup (const Unit* unit, int k) noexcept
    {
        index = k;
        isAudio = unit->mInput[k]->mCalcRate == kAudioRate;
        isControl = unit->mInput[k]->mCalcRate == kControlRate;
        value = start = unit->mInBuf[k][0];
        slope = 0.0f;
        in = nullptr;
    }

    void beginBlock (const Unit* unit, int n) noexcept
    {
        in = unit->mInBuf[index];
        if (isAudio)
            return;

        const float v = in[0];
        if (isControl && n >= 1)
        {
            // An unchanged value holds exactly, also an infinite one (inf - inf would ramp NaN).
            start = value;
            slope = v == start ? 0.0f : (v - start) / static_cast<float> (n);
        }
        else
        {
            start = v;
            slope = 0.0f;
        }
        value = v;
    }

    float at (int i) const noexcept
    {
        if (isAudio)
            return in[i];
        return slope != 0.0f ? start + slope * static_cast<float> (i + 1) : start;
    }
};

// Starts a block for every reader of a unit.
template <int N>
inline void kelBeginBlock (KelParam (&params)[N], const Unit* unit, int numSamples) noexcept
{
    for (auto& p : params)
        p.beginBlock (unit, numSamples);
}

// Sets up readers for inputs 0 to N - 1.
template <int N>
inline void kelSetupParams (KelParam (&params)[N], const Unit* unit) noexcept
{
    for (int k = 0; k < N; ++k)
        params[k].setup (unit, k);
}
