#pragma once

/** Counts the heap allocations (operator new in every form but the aligned ones) that the
    calling thread makes while a ScopedAllocationCount lives. The test binary replaces the
    global operator new and delete for this; they forward to malloc and free.
*/
class ScopedAllocationCount
{
public:
    ScopedAllocationCount() noexcept;
    ~ScopedAllocationCount();

    /** Allocations counted so far. */
    int count() const noexcept;

    ScopedAllocationCount (const ScopedAllocationCount&) = delete;
    ScopedAllocationCount& operator= (const ScopedAllocationCount&) = delete;
};
