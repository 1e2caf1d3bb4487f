#pragma once

// The one real-time block of the Kel units that need long buffers (KelLimit, KelVerb,
// KelDelay, KelString): one pool allocation per instance in the constructor, cut into
// pieces, returned by the destructor. Pieces follow each other in a fixed order, each at
// the first multiple of 16 bytes at or after the end of the one before; the block ends
// where the last piece ends.

#include "SC_Types.h"
#include "SC_Unit.h"

#include <cstdint>

// Offsets of pieces laid out one after another.
struct KelBlockLayout
{
    static constexpr uint64_t kAlignment = 16;

    uint64_t end = 0; // bytes up to the end of the last piece

    // Places a piece of @p bytes bytes and returns its offset.
    uint64_t add (uint64_t bytes) noexcept
    {
        const uint64_t offset = (end + kAlignment - 1) / kAlignment * kAlignment;
        end = offset + bytes;
        return offset;
    }

    uint64_t addFloats (uint64_t count) noexcept { return add (count * sizeof (float)); }
};

// Cuts a block into pieces by the layout rule; a piece whose end lies past the block is
// not placed and marks the carve as failed.
class KelBlockCarver
{
public:
    KelBlockCarver (void* block, uint64_t blockSize) noexcept : base (static_cast<char*> (block)), capacity (blockSize)
    {
    }

    template <typename T>
    T* take (uint64_t count) noexcept
    {
        const uint64_t offset = layout.add (count * sizeof (T));
        if (base == nullptr || layout.end > capacity)
        {
            failed = true;
            return nullptr;
        }
        return reinterpret_cast<T*> (base + offset);
    }

    bool fits() const noexcept { return ! failed; }

private:
    char* base;
    uint64_t capacity;
    KelBlockLayout layout;
    bool failed = false;
};

// The rate these units compute with: the server's when above 1, else 48000.
double kelRealTimeUnitRate (const Unit* unit) noexcept;

// fRTAlloc of @p bytes from the unit's world; null when the pool cannot give them.
void* kelAllocBlock (Unit* unit, uint64_t bytes) noexcept;

// The server runs a synth's destructors without its constructors when the synth is ended
// (by another synth's Free or done action) before its first block: the record then holds
// whatever the pool's memory held, often the block pointer of a unit freed earlier. The
// constructor stamps the record with a mark of its address before anything else, and
// the destructor frees the block only of a stamped record, taking the stamp off so that
// the memory, reused for an unconstructed unit, does not look constructed.
void kelMarkConstructed (const Unit* unit, uint64_t& stamp) noexcept;

// Whether the record holds its constructor's stamp; clears it.
bool kelTakeConstructed (const Unit* unit, uint64_t& stamp) noexcept;

// Returns a block obtained by kelAllocBlock; null is ignored.
void kelFreeBlock (Unit* unit, void* block) noexcept;

// The failure path: one line naming the unit and the byte count it asked for, and the
// unit's clear calc function, which keeps every output silent from now on.
void kelRealTimeFailure (Unit* unit, const char* unitName, uint64_t bytes, UnitCalcFunc clear) noexcept;

// Silence on every output, through the server's own clearing function.
void kelClearOutputs (Unit* unit, int numSamples) noexcept;
