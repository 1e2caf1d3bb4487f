/*
 * Replaces the global operator new and delete, except the aligned forms, with malloc and free, and
 * counts each operator new call a thread makes while that thread's flag is on.
 * ScopedAllocationCount zeroes the count and turns the flag on when built, and turns it off when
 * destroyed; count() reads the running total. The flag and the count belong to each thread, so
 * allocations on other threads are never counted.
 */
#include "CountingAllocator.h"

#include <cstdlib>
#include <new>

namespace
{
    // Plain thread-locals: no constructor runs when operator new first touches them.
    thread_local bool counting = false;
    thread_local int allocations = 0;

    void* allocate (std::size_t size)
    {
        if (counting)
            ++allocations;

        // A zero-byte request still asks malloc for one byte, so operator new returns a distinct
        // pointer. The count goes up before malloc runs, so a failed attempt is counted too.
        return std::malloc (size == 0 ? 1 : size);
    }

    void* allocateOrThrow (std::size_t size)
    {
        if (void* memory = allocate (size))
            return memory;

        throw std::bad_alloc();
    }
} // namespace

ScopedAllocationCount::ScopedAllocationCount() noexcept
{
    // A second scope on the same thread zeroes the shared count, and its destructor turns counting
    // off for the outer scope as well.
    allocations = 0;
    counting = true;
}

ScopedAllocationCount::~ScopedAllocationCount()
{
    counting = false;
}

int ScopedAllocationCount::count() const noexcept
{
    return allocations;
}

void* operator new (std::size_t size)
{
    return allocateOrThrow (size);
}

void* operator new[] (std::size_t size)
{
    return allocateOrThrow (size);
}

void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate (size);
}

void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate (size);
}

void operator delete (void* memory) noexcept
{
    std::free (memory);
}

void operator delete[] (void* memory) noexcept
{
    std::free (memory);
}

void operator delete (void* memory, std::size_t) noexcept
{
    std::free (memory);
}

void operator delete[] (void* memory, std::size_t) noexcept
{
    std::free (memory);
}

void operator delete (void* memory, const std::nothrow_t&) noexcept
{
    std::free (memory);
}

void operator delete[] (void* memory, const std::nothrow_t&) noexcept
{
    std::free (memory);
}
