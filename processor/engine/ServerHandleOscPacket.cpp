// Packets from the UDP receiver: checked, dumped when the server's dump mode asks for it,
// split into what the server's queue can take, and queued for the next server block.
#include "ServerHandle.h"

#include "isWellFormedOscPacket.h"

#include <OSC_Packet.h>
#include <SC_World.h>
#include <SC_WorldOptions.h>
#include <sc_msg_iter.h>

#include <SC_OscUtils.hpp>

#include <cstdlib>
#include <cstring>
#include <vector>

// The server library's queueing entry; no header of it declares it.
bool ProcessOSCPacket (World* inWorld, OSC_Packet* inPacket);

namespace
{
    bool isBundle (const char* data, int size)
    {
        return size >= 8 && std::memcmp (data, "#bundle", 8) == 0;
    }

    // Element walk of a checked bundle: calls @p visit (content, size) for each element.
    template <typename Visit>
    void forEachElement (char* data, int size, Visit&& visit)
    {
        for (int position = oscBundleHeaderSize; position < size;)
        {
            const int elementSize = OSCint (data + position);
            position += 4;

            if (! visit (data + position, elementSize))
                return;

            position += elementSize;
        }
    }

    bool hasNestedBundle (char* data, int size)
    {
        bool found = false;
        forEachElement (data, size,
                        [&] (char* element, int elementSize)
                        {
                            found = isBundle (element, elementSize);
                            return ! found;
                        });
        return found;
    }

    // The server's message reader looks one byte past a message that ends with its address
    // or command number, for type tags that are not there; scsynth's receive buffer is larger
    // than any packet, so there it reads a zero. Every packet we hand on gets a zero word after it.
    constexpr size_t readerSlack = 4;

    char* allocatePacket (int size)
    {
        return static_cast<char*> (std::calloc ((size_t) size + readerSlack, 1));
    }

    char* copyOf (const char* data, int size)
    {
        auto* copy = allocatePacket (size);

        if (copy != nullptr)
            std::memcpy (copy, data, (size_t) size);

        return copy;
    }

    // The server frees what it is handed with free(): records and data are malloc'd.
    bool queue (World* world, OSC_Packet* packet, char* data, int size)
    {
        if (data == nullptr)
            return false;

        packet->mData = data;
        packet->mSize = size;

        if (ProcessOSCPacket (world, packet))
            return true;

        std::free (data);
        return false;
    }
} // namespace

bool ServerHandle::handleOscPacket (int size, char* data, OSC_Packet* packet)
{
    // Never wait: the lock is held by processBlock, a boot or work run on the world.
    const juce::ScopedTryLock held (lock);

    if (! held.isLocked())
        return false;

    if (world == nullptr || ! world->mRunning)
        return false;

    if (size < minOscPacketSize || size > maxOscPacketSize || ! isWellFormedOscPacket (data, size))
    {
        scprintf ("Dropping malformed OSC packet of %d bytes\n", size);
        return false;
    }

    if (world->mDumpOSC != 0)
    {
        // The dumper uses the same reader: it gets a copy with the same zero word.
        std::vector<char> padded (data, data + size);
        padded.resize ((size_t) size + readerSlack, 0);
        dumpOSC (world->mDumpOSC, size, padded.data());
    }

    if (! isBundle (data, size) || ! hasNestedBundle (data, size))
        return queue (world, packet, copyOf (data, size), size);

    // The server performs the messages of a bundle but not the bundles inside it: the
    // messages go as one bundle with the received time tag, each nested bundle on its own.
    int plainSize = oscBundleHeaderSize;
    forEachElement (data, size,
                    [&] (char* element, int elementSize)
                    {
                        if (! isBundle (element, elementSize))
                            plainSize += 4 + elementSize;
                        return true;
                    });

    bool handedToServer = false;

    if (plainSize > oscBundleHeaderSize)
    {
        auto* plain = allocatePacket (plainSize);

        if (plain == nullptr)
            return false;

        std::memcpy (plain, data, oscBundleHeaderSize);
        char* write = plain + oscBundleHeaderSize;
        forEachElement (data, size,
                        [&] (char* element, int elementSize)
                        {
                            if (! isBundle (element, elementSize))
                            {
                                std::memcpy (write, element - 4, (size_t) elementSize + 4);
                                write += elementSize + 4;
                            }
                            return true;
                        });

        if (! queue (world, packet, plain, plainSize))
            return false;

        handedToServer = true;
    }

    bool stopped = false;
    forEachElement (data, size,
                    [&] (char* element, int elementSize)
                    {
                        if (! isBundle (element, elementSize))
                            return true;

                        auto* copy = static_cast<OSC_Packet*> (std::malloc (sizeof (OSC_Packet)));

                        if (copy == nullptr)
                        {
                            stopped = true;
                            return false;
                        }

                        std::memcpy (static_cast<void*> (copy), packet, sizeof (OSC_Packet));

                        if (! handleOscPacket (elementSize, element, copy))
                        {
                            std::free (copy);
                            stopped = true;
                            return false;
                        }

                        return true;
                    });

    if (handedToServer)
        return true;

    if (stopped)
        return false;

    std::free (packet);
    return true;
}
