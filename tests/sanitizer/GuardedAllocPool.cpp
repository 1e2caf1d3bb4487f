// The server's real-time pool as the AddressSanitizer builds (asan, fuzz) link it: every
// request is a heap block of its own, so that the sanitizer reports a unit that writes past
// its memory, or uses it after it was freed, at that access. In the server's own pool such
// a write lands in a neighbour's memory or in the pool's chunk records, where no sanitizer
// looks, and breaks whatever allocates next, often in a later input. The pool's size still
// bounds what it grants, and TotalFree and LargestFreeChunk report what is left of it.
// Granting and freeing take nothing from the heap but the block itself, as the server's
// pool takes nothing, so the audio thread's allocation count stays what it is there. Large
// freed blocks are kept, wholly poisoned, for a later request of the same size: a fresh
// block of megabytes costs a page fault per page, and the Kel effects ask for such blocks
// at every synth.
#include "SC_AllocPool.h"

#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

// Whether the sanitizer's allocator handed out this address and has not taken it back; the
// runtime has it, not every compiler's headers.
extern "C" int __sanitizer_get_ownership (const volatile void* p);

namespace
{
    struct PoolAccount;

    /** A block's header, just before its memory; poisoned while the block is in use or
        kept. The headers of a pool's blocks form rings through its account's sentinels. */
    struct BlockHeader
    {
        BlockHeader* previous;
        BlockHeader* next;
        const PoolAccount* owner; // null while the block is kept
        size_t requested;
        size_t charged;
        size_t capacity; // bytes after the header
    };

    constexpr size_t headerSpace = 64; // keeps the memory at the pool's 64-byte alignment
    static_assert (sizeof (BlockHeader) <= headerSpace);

    // The server's vector copies load one vector past the end of what they copy (they load
    // the next vector while they store the last); the server's pool always has that much
    // after a request, in its rounding or the next chunk's record.
    constexpr size_t readAhead = 16;

    constexpr size_t smallestKept = 64 * 1024;
    constexpr size_t mostKept = 256 * 1024 * 1024;

    /** What a pool has granted, and the large blocks it keeps. The pool's class has no room
        for it, so it lives here. */
    struct PoolAccount
    {
        size_t limit = 0;
        size_t charged = 0;
        size_t kept = 0;
        BlockHeader granted{ &granted, &granted, this, 0, 0, 0 };
        BlockHeader spare{ &spare, &spare, this, 0, 0, 0 };

        PoolAccount() = default;
        PoolAccount (const PoolAccount&) = delete;

        bool isSentinel (const BlockHeader* h) const noexcept { return h == &granted || h == &spare; }

        // The rings' headers stay poisoned but for the moment one of their links changes.
        void open (BlockHeader* h) const
        {
            if (! isSentinel (h))
                ASAN_UNPOISON_MEMORY_REGION (h, headerSpace);
        }

        void close (BlockHeader* h) const
        {
            if (! isSentinel (h))
                ASAN_POISON_MEMORY_REGION (h, headerSpace);
        }

        /** Links @p h, open, at the end of @p ring. */
        void append (BlockHeader& ring, BlockHeader* h)
        {
            auto* last = ring.previous;
            open (last);
            h->previous = last;
            h->next = &ring;
            last->next = h;
            ring.previous = h;
            close (last);
        }

        /** Takes @p h, open, out of its ring. */
        void unlink (BlockHeader* h)
        {
            auto* before = h->previous;
            auto* after = h->next;
            open (before);
            open (after);
            before->next = after;
            after->previous = before;
            close (before);
            close (after);
        }

        /** A kept block of @p capacity bytes, open and out of its ring, or nullptr. */
        BlockHeader* takeSpare (size_t capacity)
        {
            for (auto* h = spare.next; h != &spare;)
            {
                open (h);
                auto* next = h->next;

                if (h->capacity == capacity)
                {
                    unlink (h);
                    kept -= capacity;
                    return h;
                }

                close (h);
                h = next;
            }

            return nullptr;
        }

        /** Frees the oldest kept block; @p h is open. */
        void freeSpare (BlockHeader* h)
        {
            unlink (h);
            kept -= h->capacity;
            std::free (h);
        }
    };

    std::mutex accountsLock;

    std::map<const AllocPool*, PoolAccount>& accounts()
    {
        static auto* all = new std::map<const AllocPool*, PoolAccount>();
        return *all;
    }

    // Each world uses its own pool from one thread at a time, as the server's pool expects;
    // only the table of pools is shared between worlds, and a pool's entry is made when the
    // pool is.
    PoolAccount& accountOf (const AllocPool* pool)
    {
        const std::lock_guard<std::mutex> hold (accountsLock);
        return accounts()[pool];
    }

    // Charged as the server's pool would: the request, its chunk record, rounded to the
    // alignment, and at least the smallest chunk.
    size_t chargeFor (size_t request)
    {
        const size_t withRecord = request + sizeof (AllocChunk);
        return withRecord <= kMinAllocSize ? kMinAllocSize : (withRecord + kAlignMask) & ~kAlignMask;
    }

    [[noreturn]] void foreignPointer (const char* what, void* pointer)
    {
        std::fprintf (stderr, "GuardedAllocPool: %s of %p, which the pool never granted\n", what, pointer);
        __sanitizer_print_stack_trace();
        std::abort();
    }

    /** The header, open, of a block this pool granted and has not freed; ends the process
        on any other pointer. */
    BlockHeader* grantedHeader (const PoolAccount& account, void* memory, const char* what)
    {
        auto* header = reinterpret_cast<BlockHeader*> (static_cast<char*> (memory) - headerSpace);

        if (! __sanitizer_get_ownership (header))
            foreignPointer (what, memory);

        ASAN_UNPOISON_MEMORY_REGION (header, headerSpace);

        if (header->owner != &account)
            foreignPointer (what, memory);

        return header;
    }
} // namespace

AllocPool::AllocPool (NewAreaFunc, FreeAreaFunc, size_t inAreaInitSize, size_t)
{
    accountOf (this).limit = inAreaInitSize;
}

AllocPool::~AllocPool()
{
    FreeAll();
    auto& account = accountOf (this);

    while (account.spare.next != &account.spare)
    {
        auto* oldest = account.spare.next;
        account.open (oldest);
        account.freeSpare (oldest);
    }

    const std::lock_guard<std::mutex> hold (accountsLock);
    accounts().erase (this);
}

void AllocPool::Reinit()
{
    FreeAll();
}

void* AllocPool::Alloc (size_t inReqSize)
{
    auto& account = accountOf (this);

    // The server's pool refuses what it cannot hold; its int arithmetic ends near 2^31.
    if (inReqSize > 0x7fff0000)
        return nullptr;

    const size_t charged = chargeFor (inReqSize);

    if (charged > account.limit - account.charged)
        return nullptr;

    const size_t touchable = inReqSize + readAhead;
    const size_t capacity = (touchable + kAlignMask) & ~kAlignMask;
    auto* header = capacity >= smallestKept ? account.takeSpare (capacity) : nullptr;

    if (header == nullptr)
        header = static_cast<BlockHeader*> (std::aligned_alloc (kAlign, headerSpace + capacity));

    if (header == nullptr)
        return nullptr;

    header->owner = &account;
    header->requested = inReqSize;
    header->charged = charged;
    header->capacity = capacity;
    account.append (account.granted, header);
    account.close (header);

    void* memory = reinterpret_cast<char*> (header) + headerSpace;
    // Only the bytes asked for and the read-ahead may be touched, not the rounding after them.
    ASAN_UNPOISON_MEMORY_REGION (memory, touchable);
    ASAN_POISON_MEMORY_REGION (static_cast<char*> (memory) + touchable, capacity - touchable);
    account.charged += charged;
    return memory;
}

void* AllocPool::Realloc (void* inPtr, size_t inReqSize)
{
    if (inPtr == nullptr)
        return Alloc (inReqSize);

    auto& account = accountOf (this);
    auto* header = grantedHeader (account, inPtr, "a reallocation");
    const size_t requested = header->requested;
    account.close (header);

    void* moved = Alloc (inReqSize);

    if (moved == nullptr)
        return nullptr;

    std::memcpy (moved, inPtr, requested < inReqSize ? requested : inReqSize);
    Free (inPtr);
    return moved;
}

void AllocPool::Free (void* inPtr)
{
    if (inPtr == nullptr)
        return;

    // The server's pool would take any pointer and corrupt itself; here that is a finding.
    auto& account = accountOf (this);
    auto* header = grantedHeader (account, inPtr, "a free");
    account.unlink (header);
    account.charged -= header->charged;
    header->owner = nullptr;

    if (header->capacity < smallestKept)
    {
        std::free (header);
        return;
    }

    // Kept wholly poisoned: a use after the free is reported as a use of poisoned memory.
    ASAN_POISON_MEMORY_REGION (inPtr, header->capacity);
    account.append (account.spare, header);
    account.kept += header->capacity;
    account.close (header);

    while (account.kept > mostKept)
    {
        auto* oldest = account.spare.next;
        account.open (oldest);
        account.freeSpare (oldest);
    }
}

void AllocPool::FreeAll()
{
    auto& account = accountOf (this);

    while (account.granted.next != &account.granted)
        Free (reinterpret_cast<char*> (account.granted.next) + headerSpace);
}

void AllocPool::FreeAllInternal()
{
    FreeAll();
}

size_t AllocPool::TotalFree()
{
    const auto& account = accountOf (this);
    return account.limit - account.charged;
}

size_t AllocPool::LargestFreeChunk()
{
    return TotalFree();
}

void AllocPool::DoCheckPool() {}

void AllocPool::DoCheckInUseChunk (AllocChunkPtr) {}
