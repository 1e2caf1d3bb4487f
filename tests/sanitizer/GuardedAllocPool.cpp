// The server's real-time pool as the AddressSanitizer builds (asan, fuzz) link it: every
// request is a heap block of its own, so that the sanitizer reports a unit that writes past
// its memory, or uses it after it was freed, at that access. In the server's own pool such
// a write lands in a neighbour's memory or in the pool's chunk records, where no sanitizer
// looks, and breaks whatever allocates next, often in a later input. The pool's size still
// bounds what it grants, and TotalFree and LargestFreeChunk report what is left of it.
// Granting and freeing take nothing from the heap but the block itself, as the server's
// pool takes nothing, so the audio thread's allocation count stays what it is there.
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

    /** A block's header, just before its memory; poisoned while the block is in use. The
        headers of a pool's blocks form a ring through its account's sentinel. */
    struct BlockHeader
    {
        BlockHeader* previous;
        BlockHeader* next;
        const PoolAccount* owner;
        size_t requested;
        size_t charged;
    };

    constexpr size_t headerSpace = 64; // keeps the memory at the pool's 64-byte alignment
    static_assert (sizeof (BlockHeader) <= headerSpace);

    // The server's vector copies load one vector past the end of what they copy (they load
    // the next vector while they store the last); the server's pool always has that much
    // after a request, in its rounding or the next chunk's record.
    constexpr size_t readAhead = 16;

    /** What a pool has granted. The pool's class has no room for it, so it lives here. */
    struct PoolAccount
    {
        size_t limit = 0;
        size_t charged = 0;
        BlockHeader ring{ &ring, &ring, this, 0, 0 };

        PoolAccount() = default;
        PoolAccount (const PoolAccount&) = delete;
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

    /** The header of a block this pool granted and has not freed, unpoisoned; ends the
        process on any other pointer. */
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

    // The ring's headers stay poisoned but for the moment one of their links changes; the
    // sentinel lives in the account and is never poisoned.
    void open (const PoolAccount& account, BlockHeader* header)
    {
        if (header != &account.ring)
            ASAN_UNPOISON_MEMORY_REGION (header, headerSpace);
    }

    void close (const PoolAccount& account, BlockHeader* header)
    {
        if (header != &account.ring)
            ASAN_POISON_MEMORY_REGION (header, headerSpace);
    }
} // namespace

AllocPool::AllocPool (NewAreaFunc, FreeAreaFunc, size_t inAreaInitSize, size_t)
{
    accountOf (this).limit = inAreaInitSize;
}

AllocPool::~AllocPool()
{
    FreeAll();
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
    const size_t rounded = (touchable + kAlignMask) & ~kAlignMask;
    auto* header = static_cast<BlockHeader*> (std::aligned_alloc (kAlign, headerSpace + rounded));

    if (header == nullptr)
        return nullptr;

    auto* last = account.ring.previous;
    open (account, last);
    *header = { last, &account.ring, &account, inReqSize, charged };
    last->next = header;
    account.ring.previous = header;
    close (account, last);
    close (account, header);

    void* memory = reinterpret_cast<char*> (header) + headerSpace;
    // Only the bytes asked for and the read-ahead may be touched, not the rounding after them.
    ASAN_POISON_MEMORY_REGION (static_cast<char*> (memory) + touchable, rounded - touchable);
    account.charged += charged;
    return memory;
}

void* AllocPool::Realloc (void* inPtr, size_t inReqSize)
{
    if (inPtr == nullptr)
        return Alloc (inReqSize);

    auto& account = accountOf (this);
    const size_t requested = grantedHeader (account, inPtr, "a reallocation")->requested;
    ASAN_POISON_MEMORY_REGION (static_cast<char*> (inPtr) - headerSpace, headerSpace);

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

    auto* previous = header->previous;
    auto* next = header->next;
    open (account, previous);
    open (account, next);
    previous->next = next;
    next->previous = previous;
    close (account, previous);
    close (account, next);

    account.charged -= header->charged;
    header->owner = nullptr;
    std::free (header);
}

void AllocPool::FreeAll()
{
    auto& account = accountOf (this);

    while (account.ring.next != &account.ring)
        Free (reinterpret_cast<char*> (account.ring.next) + headerSpace);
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
