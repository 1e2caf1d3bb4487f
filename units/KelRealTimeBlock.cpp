#include "KelRealTimeBlock.h"

#include "KelUGens.h"

#include <SC_InterfaceTable.h>
#include <SC_Rate.h>

namespace
{
    constexpr double kFallbackRate = 48000.0;

    // Any value that stale memory is unlikely to hold by chance; mixed with the record's
    // address so that a stamp copied elsewhere does not count either.
    constexpr uint64_t kConstructedKey = 0x4b656c436f6e7374ull;

    uint64_t stampOf (const Unit* unit) noexcept
    {
        return kConstructedKey ^ static_cast<uint64_t> (reinterpret_cast<uintptr_t> (unit));
    }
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

void kelMarkConstructed (const Unit* unit, uint64_t& stamp) noexcept
{
    stamp = stampOf (unit);
}

bool kelTakeConstructed (const Unit* unit, uint64_t& stamp) noexcept
{
    const bool constructed = stamp == stampOf (unit);
    stamp = 0;
    return constructed;
}
