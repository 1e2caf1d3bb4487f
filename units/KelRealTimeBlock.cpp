#include "KelRealTimeBlock.h"

#include "KelUGens.h"

#include <SC_InterfaceTable.h>
#include <SC_Rate.h>

namespace
{
    constexpr double kFallbackRate = 48000.0;
} // namespace

double kelRealTimeUnitRate (const Unit* unit) noexcept
{
    const double rate = unit->mRate->mSampleRate;
    return rate > 1.0 ? rate : kFallbackRate;
}

void* kelAllocBlock (Unit* unit, uint64_t bytes) noexcept
{
    return kelInterfaceTable->fRTAlloc (unit->mWorld, static_cast<size_t> (bytes));
}

void kelFreeBlock (Unit* unit, void* block) noexcept
{
    if (block != nullptr)
        kelInterfaceTable->fRTFree (unit->mWorld, block);
}

void kelRealTimeFailure (Unit* unit, const char* unitName, uint64_t bytes, UnitCalcFunc clear) noexcept
{
    // The count is 64-bit: printed with a matching format so a large request reads right.
    kelInterfaceTable->fPrint ("%s: could not get %llu bytes of real-time memory; raise the server's memSize\n",
                               unitName, static_cast<unsigned long long> (bytes));
    unit->mCalcFunc = clear;
}

void kelClearOutputs (Unit* unit, int numSamples) noexcept
{
    kelInterfaceTable->fClearUnitOutputs (unit, numSamples);
}
