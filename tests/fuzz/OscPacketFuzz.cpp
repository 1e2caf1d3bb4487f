// Fuzz target: a datagram handed to the UDP receiver's packet handler on a booted world,
// then performed by the server in its next blocks. The first byte picks the dump mode, so
// the dumpers read the same bytes. Commands that read or write files, load plug-in code or
// end the server are taken out of the command table first: a run must not touch the
// machine's files. Definitions in the datagram (/d_recv) go through the definition checks.
#include "engine/replaceSynthDefCommands.h"
#include "preparedFuzzProcessor.h"

#include <OSC_Packet.h>
#include <SC_Lib_Cintf.h>
#include <SC_OSC_Commands.h>
#include <SC_ReplyImpl.hpp>
#include <SC_World.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>


namespace
{
    struct Excluded
    {
        const char* name;
        int number;
    };

    constexpr Excluded excludedCommands[] = {
        { "quit", cmd_quit },
        { "cmd", cmd_cmd },
        { "d_load", cmd_d_load },
        { "d_loadDir", cmd_d_loadDir },
        { "u_cmd", cmd_u_cmd },
        { "n_cmd", cmd_n_cmd },
        { "b_allocRead", cmd_b_allocRead },
        { "b_read", cmd_b_read },
        { "b_write", cmd_b_write },
        { "b_close", cmd_b_close },
        { "b_allocReadChannel", cmd_b_allocReadChannel },
        { "b_readChannel", cmd_b_readChannel },
    };

    SindralAudioProcessor* bootProcessor()
    {
        auto* processor = &preparedFuzzProcessor();

        if (processor->getWorld() == nullptr)
            std::abort();

        for (const auto& command : excludedCommands)
            removeServerCommand (command.name, (uint32_t) command.number);

        return processor;
    }
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static auto* processor = bootProcessor();

    if (size < 1)
        return 0;

    World* world = processor->getWorld();
    world->mDumpOSC = data[0] & 3;

    // A buffer of its own size, so that a read past the end is seen.
    std::vector<char> datagram (data + 1, data + size);
    auto* packet = static_cast<OSC_Packet*> (std::malloc (sizeof (OSC_Packet)));
    new (packet) OSC_Packet{};
    packet->mReplyAddr.mReplyFunc = &null_reply_func;

    if (! processor->getServerHandle().handleOscPacket ((int) datagram.size(), datagram.data(), packet))
        std::free (packet);

    {
        const juce::ScopedLock lock (processor->getServerLock());
        processor->runServerBlock();
        processor->runServerBlock();
    }

    world->mDumpOSC = 0;
    return 0;
}
