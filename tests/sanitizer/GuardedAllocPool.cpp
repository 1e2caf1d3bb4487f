// The server's real-time pool as the AddressSanitizer builds (asan, fuzz) link it: every
// request is a heap block of its own, so that the sanitizer reports a unit that writes past
// its memory, or uses it after it was freed, at that access. In the server's own pool such
// a write lands in a neighbour's memory or in the pool's chunk records, where no sanitizer
// looks, and breaks whatever allocates next, often in a later input. The pool's size still
// bounds what it grants, and TotalFree and LargestFreeChunk report what is left of it.
#include "SC_AllocPool.h"

#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace
{
    /** A block's header, just before its memory; poisoned while the block is in use. */
    struct BlockHeader
    {
        size_t requested;
        size_t charged;
    };

    constexpr size_t headerSpace = 64; // keeps the memory at the pool's 64-byte alignment
    static_assert (sizeof (BlockHeader) <= headerSpace);

    /** What each pool has granted. The pool's class has no room for it, so it lives here. */
    struct PoolAccount
    {
        size_t limit = 0;
        size_t charged = 0;
        std::map<void*, size_t> blocks; // memory → requested bytes
    };

    std::mutex accountsLock;

    std::map<const AllocPool*, PoolAccount>& accounts()
    {
        static auto* all = new std::map<const AllocPool*, PoolAccount>();
        return *all;
    }

    // Each world uses its own pool from one thread at a time, as the server's pool expects;
    // only the table of pools is shared between worlds.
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

    BlockHeader* headerOf (void* memory)
    {
        return reinterpret_cast<BlockHeader*> (static_cast<char*> (memory) - headerSpace);
    }

    void releaseBlock (PoolAccount& account, void* memory)
    {
        auto* header = headerOf (memory);
        ASAN_UNPOISON_MEMORY_REGION (header, headerSpace);
        account.charged -= header->charged;
        account.blocks.erase (memory);
        std::free (header);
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

    auto* header =
        static_cast<BlockHeader*> (std::aligned_alloc (kAlign, headerSpace + ((inReqSize + kAlignMask) & ~kAlignMask)));

    if (header == nullptr)
        return nullptr;

    header->requested = inReqSize;
    header->charged = charged;
    ASAN_POISON_MEMORY_REGION (header, headerSpace);

    void* memory = reinterpret_cast<char*> (header) + headerSpace;
    // Only the bytes asked for may be touched, not the rounding after them.
    ASAN_POISON_MEMORY_REGION (static_cast<char*> (memory) + inReqSize,
                               ((inReqSize + kAlignMask) & ~kAlignMask) - inReqSize);
    account.charged += charged;
    account.blocks[memory] = inReqSize;
    return memory;
}

void* AllocPool::Realloc (void* inPtr, size_t inReqSize)
{
    if (inPtr == nullptr)
        return Alloc (inReqSize);

    auto& account = accountOf (this);
    const auto found = account.blocks.find (inPtr);

    if (found == account.blocks.end())
        foreignPointer ("a reallocation", inPtr);

    void* moved = Alloc (inReqSize);

    if (moved == nullptr)
        return nullptr;

    std::memcpy (moved, inPtr, found->second < inReqSize ? found->second : inReqSize);
    releaseBlock (account, inPtr);
    return moved;
}

void AllocPool::Free (void* inPtr)
{
    if (inPtr == nullptr)
        return;

    auto& account = accountOf (this);

    // The server's pool would take any pointer and corrupt itself; here that is a finding.
    if (account.blocks.count (inPtr) == 0)
        foreignPointer ("a free", inPtr);

    releaseBlock (account, inPtr);
}

void AllocPool::FreeAll()
{
    auto& account = accountOf (this);

    while (! account.blocks.empty())
        releaseBlock (account, account.blocks.begin()->first);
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
