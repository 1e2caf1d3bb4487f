// Maps the memory that start-up is known to fill in two calls, before any static initialiser
// of the program runs, instead of one page fault per page as it is first written: on the
// virtual machines renders run on, a fault costs ten times what mapping the page in bulk does.
// The memory is what the program writes anyway: its zero-initialised statics (the server's
// tables among them) and the heap that the server's world, its FFT windows and the state fill.
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23 // Linux 5.14; older systems refuse it and fault as before
#endif

extern "C" char __bss_start[], _end[]; // the linker's bounds of the zero-initialised statics

namespace
{
    // The world's buses and buffer tables and the FFT windows are arrays of up to a few
    // hundred KiB; below this size they come from the heap, which is mapped ahead, rather
    // than from mappings of their own.
    constexpr int mmapThresholdBytes = 1 << 20;
    // What the heap grows by beyond each request: start-up fills about 2 MiB of it.
    constexpr int heapPadBytes = 2 << 20;
    // A first request larger than what is left at the heap's top, so that it grows by the pad.
    constexpr size_t firstRequestBytes = 512 << 10;

    void populate (uintptr_t from, uintptr_t to)
    {
        const auto page = (uintptr_t) sysconf (_SC_PAGESIZE);
        from = (from + page - 1) & ~(page - 1);
        to &= ~(page - 1);

        if (to > from)
            madvise ((void*) from, to - from, MADV_POPULATE_WRITE);
    }

    __attribute__ ((constructor (101))) void prefaultStartupMemory()
    {
        populate ((uintptr_t) __bss_start, (uintptr_t) _end);

        mallopt (M_MMAP_THRESHOLD, mmapThresholdBytes);
        mallopt (M_TOP_PAD, heapPadBytes);
        // Returned to the heap's top and kept there, not given back to the system.
        mallopt (M_TRIM_THRESHOLD, 2 * (heapPadBytes + (int) firstRequestBytes));

        if (void* first = std::malloc (firstRequestBytes))
        {
            const auto from = (uintptr_t) first;
            std::free (first);
            populate (from, (uintptr_t) sbrk (0));
        }
    }
} // namespace
