#pragma once

// What every Kel constructor shares: the check that the synth definition wired the unit
// as its row asks, one reader per running input, the calc function chosen once, and a 0 in
// the first sample of every output. The calc function does not run here; the server
// calls it for the first block.

#include "KelParam.h"

#include "SC_Unit.h"

// True when the unit has at least the inputs and outputs it reads and writes. Otherwise
// it prints why, installs a calc function that outputs silence and returns false; the
// constructor then stops before reading any input.
bool kelCheckWiring (Unit* unit, const char* name, uint32 numInputs, uint32 numOutputs) noexcept;

template <typename Record, int N>
inline void kelFinishConstruction (Record* unit, KelParam (&params)[N], void (*next) (Record*, int)) noexcept
{
    kelSetupParams (params, unit);
    unit->mCalcFunc = reinterpret_cast<UnitCalcFunc> (next);
    for (uint32 k = 0; k < unit->mNumOutputs; ++k)
        unit->mOutBuf[k][0] = 0.0f;
}
