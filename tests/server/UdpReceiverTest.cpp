// The UDP OSC receiver: closed unless opened; once a test opens it on the loopback
// address, what a real OSC client sends is performed and answered, and what is not OSC is
// dropped without harm.
#include "ServerTestSupport.h"
#include "support/OscClient.h"

#include <OSC_Packet.h>
#include <SC_CoreAudio.h>
#include <SC_Graph.h>
#include <SC_Lock.h>
#include <SC_Prototypes.h>
#include <SC_ReplyImpl.hpp>
#include <SC_World.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <malloc.h>
#include <thread>

using namespace servertest;

// The server library's message entry; no header of it declares it.
int PerformOSCMessage (World* inWorld, int inSize, char* inData, ReplyAddress* inReply);

namespace
{
    // Stands in for the host's audio thread: a server block every millisecond.
    class BlockRunner
    {
    public:
        explicit BlockRunner (SindralAudioProcessor& p) : processor (p), thread ([this] { run(); }) {}
        ~BlockRunner()
        {
            running = false;
            thread.join();
        }

    private:
        void run()
        {
            while (running)
            {
                runBlocks (processor, 1);
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        }

        SindralAudioProcessor& processor;
        std::atomic<bool> running{ true };
        std::thread thread;
    };

    class UdpReceiver : public ::testing::Test
    {
    public:
        void SetUp() override
        {
            ASSERT_TRUE (useSynthDefinitions (processor, definitions, { sineDefinition() }));
            processor.prepareToPlay (48000.0, 64);
            ASSERT_NE (processor.getWorld(), nullptr);
            ASSERT_TRUE (processor.getUdpPort().open (0, "127.0.0.1"));
            port = processor.getUdpPort().getBoundPort();
            ASSERT_GT (port, 0);
        }

        bool answersStatus (OscClient& client)
        {
            return client.request ({ "/status", {} }, "/status.reply").has_value();
        }

        // A packet record as the receiver makes it, with no one to answer.
        static OSC_Packet* newRecord()
        {
            auto* packet = static_cast<OSC_Packet*> (std::malloc (sizeof (OSC_Packet)));
            new (packet) OSC_Packet{};
            packet->mReplyAddr.mReplyFunc = &null_reply_func;
            return packet;
        }

        // Calls the handler as the receiver does: a refused record is the caller's to free.
        bool handle (std::vector<char> bytes)
        {
            auto* packet = newRecord();
            const bool taken = processor.getServerHandle().handleOscPacket ((int) bytes.size(), bytes.data(), packet);

            if (! taken)
                std::free (packet);

            return taken;
        }

        Node* node (int32_t id)
        {
            const juce::ScopedLock lock (processor.getServerLock());
            return World_GetNode (processor.getWorld(), id);
        }

        TempFolder definitions;
        SindralAudioProcessor processor;
        int port = 0;
    };

    OscMessage newSine (int32_t id, float freq)
    {
        return { "/s_new", { std::string ("sine"), id, 0, 1, std::string ("freq"), freq } };
    }

    /** /d_recv with a definition file as its blob (the test client sends no blobs itself). */
    std::vector<char> definitionMessage (const std::vector<uint8_t>& file)
    {
        std::vector<char> bytes{ '/', 'd', '_', 'r', 'e', 'c', 'v', 0, ',', 'b', 0, 0 };
        const auto size = (uint32_t) file.size();

        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back ((char) (size >> shift));

        bytes.insert (bytes.end(), file.begin(), file.end());
        bytes.resize ((bytes.size() + 3) & ~size_t (3), 0);
        return bytes;
    }

    /** Three controls (an odd number) and a sine on bus 0. */
    SynthDefWriter oddControlsDefinition (const std::string& name)
    {
        SynthDefWriter def (name);
        const auto k = def.addControls ({ { "freq", 440.0f }, { "amp", 0.1f }, { "pan", 0.0f } });
        const int sine = def.addUnit ("SinOsc", SynthDefWriter::audio, { k[0], def.constant (0.0f) }, 1);
        def.addUnit ("Out", SynthDefWriter::audio, { def.constant (0.0f), SynthDefWriter::output (sine) }, 0);
        return def;
    }

    bool writeDefinition (const juce::File& file, const SynthDefWriter& def)
    {
        const auto bytes = def.build();
        return file.replaceWithData (bytes.data(), bytes.size());
    }
} // namespace

TEST (UdpReceiverClosed, NothingOpensTheReceiver)
{
    SindralAudioProcessor processor;
    processor.prepareToPlay (48000.0, 64);
    auto& receiver = processor.getUdpPort();
    EXPECT_EQ (receiver.socket, nullptr);
    EXPECT_FALSE (receiver.listening);
    EXPECT_FALSE (receiver.isThreadRunning());
    EXPECT_EQ (receiver.getBoundPort(), -1);
    EXPECT_EQ (receiver.getThreadName(), "UDP Port Receiver");
}

TEST_F (UdpReceiver, StatusAndNewSynthFromARealClientArePerformedAndAnswered)
{
    BlockRunner audio (processor);
    OscClient client (port);

    const auto status = client.request ({ "/status", {} }, "/status.reply");
    ASSERT_TRUE (status.has_value());
    ASSERT_GE (status->arguments.size(), 5u);
    EXPECT_GE (std::get<int32_t> (status->arguments[4]), 1); // the sine definition at least

    // The synth is made, sounds, and answers for its control.
    std::optional<OscMessage> control;

    for (int attempt = 0; attempt < 10 && ! control; ++attempt)
    {
        client.send (newSine (2000, 660.0f));
        control = client.request ({ "/s_get", { 2000, std::string ("freq") } }, "/n_set", 1);
    }

    ASSERT_TRUE (control.has_value());
    ASSERT_EQ (control->arguments.size(), 3u);
    EXPECT_EQ (std::get<int32_t> (control->arguments[0]), 2000);
    EXPECT_EQ (std::get<float> (control->arguments[2]), 660.0f);
    EXPECT_NE (node (2000), nullptr);

    // A failure is answered too.
    const auto failure = client.request ({ "/s_new", { std::string ("no-such-definition"), 2001 } }, "/fail");
    ASSERT_TRUE (failure.has_value());
    EXPECT_EQ (std::get<std::string> (failure->arguments[0]), "/s_new");
}

TEST_F (UdpReceiver, DatagramsOutsideTheSizesAndMalformedOscAreDropped)
{
    BlockRunner audio (processor);
    OscClient client (port);
    ASSERT_TRUE (answersStatus (client));

    // Three bytes are not looked at; four are a command (one the server does not know).
    ASSERT_TRUE (client.send (std::vector<char>{ '/', 'x', 0 }));
    EXPECT_FALSE (client.receive (300).has_value());
    ASSERT_TRUE (client.send (std::vector<char>{ '/', 'x', 'x', 0 }));
    const auto unknown = client.receive (1000);
    ASSERT_TRUE (unknown.has_value());
    EXPECT_EQ (unknown->address, "/fail");

    struct Case
    {
        const char* what;
        std::vector<char> bytes;
    };

    const auto status = OscMessage{ "/status", {} }.toBytes();
    auto badElementSize = [&] (uint32_t size)
    {
        auto bundle = oscBundle ({ status });
        bundle[16] = (char) (size >> 24);
        bundle[17] = (char) (size >> 16);
        bundle[18] = (char) (size >> 8);
        bundle[19] = (char) size;
        return bundle;
    };
    auto deepBundle = status;

    for (int level = 0; level < 40; ++level)
        deepBundle = oscBundle ({ deepBundle });

    auto wrongTags = newSine (3000, 100.0f).toBytes();
    wrongTags.resize (wrongTags.size() - 4); // the last float is missing

    const Case cases[] = {
        { "an address without its end", { '/', 's', 't', 'a', 't', 'u', 's', '!' } },
        { "an address padded with bytes that are not zero (found by fuzzing: the server skips a string "
          "to the word that ends in zero)",
          { '/', 'x', 0, 'u', '/', 'y', 0, 0 } },
        { "type tags padded with bytes that are not zero",
          { '/', 'x', 0, 0, ',', 'i', 0, 'u', 0, 0, 0, 1 } },
        { "a size that is not a multiple of four", { '/', 'x', 0, 0, ',', 0, 0, 0, 1 } },
        { "arguments without type tags", { '/', 'x', 0, 0, 0, 0, 0, 1 } },
        { "type tags that promise more than there is", wrongTags },
        { "an unknown type tag", { '/', 'x', 0, 0, ',', 'Q', 0, 0, 0, 0, 0, 1 } },
        { "a string argument without its end", { '/', 'x', 0, 0, ',', 's', 0, 0, 'a', 'b', 'c', 'd' } },
        { "a blob longer than the message", { '/', 'x', 0, 0, ',', 'b', 0, 0, 0x7f, 0, 0, 0 } },
        { "a bundle element running past the end", badElementSize (400) },
        { "a negative bundle element size", badElementSize (0xfffffff0u) },
        { "an empty bundle element", badElementSize (0) },
        { "a bundle header cut short", { '#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0 } },
        { "bundles nested too deep", deepBundle },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const int dropsBefore = countLogLines (processor, "Dropping malformed OSC packet");

        for (int attempt = 0; attempt < 20 && countLogLines (processor, "Dropping malformed OSC packet") == dropsBefore;
             ++attempt)
        {
            ASSERT_TRUE (client.send (c.bytes));
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }

        EXPECT_GT (countLogLines (processor, "Dropping malformed OSC packet"), dropsBefore);
        EXPECT_FALSE (client.receive (50).has_value());
    }

    EXPECT_EQ (node (3000), nullptr);
    EXPECT_TRUE (answersStatus (client));
}

TEST_F (UdpReceiver, TheHandlerRefusesWhatItCannotPerform)
{
    // No block runs here until the end, so nothing else holds the lock.
    const auto message = OscMessage{ "/status", {} }.toBytes();
    std::vector<char> oddSize (65535, 0), tooLarge (65536, 0);
    std::copy (message.begin(), message.end(), oddSize.begin());
    std::copy (message.begin(), message.end(), tooLarge.begin());

    // OSC sizes are multiples of four: the receiver's whole buffer holds no packet.
    EXPECT_FALSE (handle (oddSize));
    EXPECT_FALSE (handle (tooLarge));
    EXPECT_FALSE (handle ({ '/', 'x', 0 }));
    EXPECT_EQ (countLogLines (processor, "Dropping malformed OSC packet"), 3);

    // The largest packet is taken: a bundle of one message whose blob fills it.
    constexpr uint32_t blobSize = 65532 - 32;
    std::vector<char> big{ '/', 'x', 0, 0, ',', 'b', 0, 0 };
    for (int shift = 24; shift >= 0; shift -= 8)
        big.push_back ((char) (blobSize >> shift));
    big.resize (big.size() + blobSize, 0);
    const auto bigBundle = oscBundle ({ big });
    ASSERT_EQ (bigBundle.size(), 65532u);
    EXPECT_TRUE (handle (bigBundle));
    EXPECT_TRUE (handle ({ '/', 'x', 0, 0 }));

    // A busy lock or a world that is not running drops the packet without a word.
    {
        std::atomic<bool> held{ false }, release{ false };
        std::thread holder (
            [&]
            {
                const juce::ScopedLock lock (processor.getServerLock());
                held = true;
                while (! release)
                    std::this_thread::yield();
            });
        while (! held)
            std::this_thread::yield();
        EXPECT_FALSE (handle (message));
        release = true;
        holder.join();
    }

    World* world = processor.getWorld();
    world->mRunning = false;
    EXPECT_FALSE (handle (message));
    world->mRunning = true;
    EXPECT_EQ (countLogLines (processor, "Dropping malformed OSC packet"), 3);

    // The two taken packets are performed: commands the server does not know.
    runBlocks (processor, 1);
    EXPECT_EQ (countLogLines (processor, "/x Command not found"), 2);
}

TEST_F (UdpReceiver, MessagesWithoutTypeTagsAreDumpedAndPerformedWithinTheirBytes)
{
    // The server's reader looks one byte past a message that ends with its address for type
    // tags; the sanitizer build sees any read past the bytes we hand on.
    processor.getWorld()->mDumpOSC = 1;
    const std::vector<char> addressOnly{ '/', 'b', '_', 'q', 'u', 'e', 'r', 'y', 0, 0, 0, 0 };
    EXPECT_TRUE (handle (addressOnly));
    EXPECT_TRUE (handle (oscBundle ({ addressOnly, OscMessage{ "/status", {} }.toBytes() })));
    runBlocks (processor, 1);
    processor.getWorld()->mDumpOSC = 0;
    EXPECT_GE (countLogLines (processor, "/b_query"), 2);
    EXPECT_EQ (countLogLines (processor, "Dropping malformed OSC packet"), 0);
}

TEST_F (UdpReceiver, NestedBundlesAreQueuedOnTheirOwn)
{
    processor.getWorld()->mDumpOSC = 1;
    const auto synth = [] (int32_t id) { return newSine (id, 200.0f + (float) id).toBytes(); };

    struct Case
    {
        const char* what;
        std::vector<char> bundle;
        std::vector<int32_t> nodes;
        int dumpedBundles;
    };

    const Case cases[] = {
        // Printed whole, then the nested one again when it is handled on its own.
        { "two messages and a nested bundle",
          oscBundle ({ synth (4001), oscBundle ({ synth (4002) }), synth (4003) }),
          { 4001, 4002, 4003 },
          3 },
        { "only nested bundles",
          oscBundle ({ oscBundle ({ synth (4011) }), oscBundle ({ synth (4012) }) }),
          { 4011, 4012 },
          5 },
        { "a bundle of messages", oscBundle ({ synth (4021), synth (4022) }), { 4021, 4022 }, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const int dumpsBefore = countLogLines (processor, "#bundle");
        EXPECT_TRUE (handle (c.bundle));
        EXPECT_EQ (countLogLines (processor, "#bundle") - dumpsBefore, c.dumpedBundles);
        runBlocks (processor, 2);

        for (const auto id : c.nodes)
            EXPECT_NE (node (id), nullptr) << id;
    }
}

TEST_F (UdpReceiver, WhatTheWorldHoldsAtItsEndIsFreedUnperformed)
{
    // Bundles due in an hour wait in the scheduler and messages taken after the last block
    // wait in the queue: none runs early, and the world's end (a reboot here) frees them all.
    // Each carries 60 KB, so that what stays behind shows in the heap; the sanitizer
    // build, whose allocator the heap figures do not see, has its leak check instead.
    constexpr int count = 16;
    constexpr size_t padding = 60000;
    const auto synth = [] (int32_t id)
    {
        auto message = newSine (id, 200.0f);
        message.arguments.push_back (std::string ("pad"));
        message.arguments.push_back (std::string (padding, 'x'));
        return message.toBytes();
    };
    const auto inAnHour = (uint64_t) oscTimeNow() + (uint64_t{ 3600 } << 32);
    const auto heapInUse = [] { return (long long) mallinfo2().uordblks; };

    // The first reboot sets up what every later one reuses.
    processor.prepareToPlay (44100.0, 64);
    runBlocks (processor, 1);
    const long long before = heapInUse();

    for (int i = 0; i < count; ++i)
        EXPECT_TRUE (handle (oscBundle ({ synth (4100 + i) }, inAnHour)));

    runBlocks (processor, 2);

    for (int i = 0; i < count; ++i)
        EXPECT_TRUE (handle (synth (4200 + i)));

    for (int i = 0; i < count; ++i)
    {
        EXPECT_EQ (node (4100 + i), nullptr);
        EXPECT_EQ (node (4200 + i), nullptr);
    }

    const long long held = heapInUse() - before;
    processor.prepareToPlay (48000.0, 64);
    const long long left = heapInUse() - before;

#if ! defined(__SANITIZE_ADDRESS__)
    // Both kinds are held (each is 16 times 60 KB); the figure has room for what other threads
    // free meanwhile, and one kind alone stays below it.
    EXPECT_GT (held, (long long) (3 * count * padding / 2));
    // Either kind kept would leave 16 times 60 KB; the heap's own drift stays far below.
    EXPECT_LT (left, (long long) (count * padding / 2));
#else
    (void) held;
    (void) left;
#endif
}

TEST_F (UdpReceiver, DefinitionCommandsGiveTheirMemoryBackWhenTheyEnd)
{
    // The server deletes a finished command and then reads its world to free its memory; the
    // sanitizer build reports that read when the command was destroyed before it (the
    // sanitizer build clears a destroyed object's type pointer). Each command here ends with
    // a deletion, and all the world's pool memory it took comes back.
    TempFolder empty;
    struct Case
    {
        const char* what;
        std::vector<char> message;
        bool waitsForItsStages;
    };

    const Case cases[] = {
        { "a refused definition", definitionMessage (miswiredDefinition ("poolRefused").build()), true },
        { "a defined one", definitionMessage (oddControlsDefinition ("poolDefined").build()), true },
        { "a folder without definitions", OscMessage{ "/d_loadDir", { empty.path() } }.toBytes(), true },
        // Deleted at once, in the block that performs it.
        { "a message without definition bytes", OscMessage{ "/d_recv", { 1 } }.toBytes(), false },
    };

    World* world = processor.getWorld();
    const auto poolFree = [&]
    {
        const juce::ScopedLock lock (processor.getServerLock());
        return World_TotalFree (world);
    };

    runBlocks (processor, 1);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const size_t before = poolFree();
        ASSERT_TRUE (handle (c.message));
        runBlocks (processor, 1);

        if (c.waitsForItsStages)
            EXPECT_LT (poolFree(), before) << "the command holds pool memory between its stages";

        for (int wait = 0; wait < 1000 && poolFree() != before; ++wait)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
            runBlocks (processor, 1);
        }

        EXPECT_EQ (poolFree(), before);
    }

    EXPECT_TRUE (hasSynthDef (world, "poolDefined"));
    EXPECT_FALSE (hasSynthDef (world, "poolRefused"));
}

TEST_F (UdpReceiver, DefinitionCommandsBetweenStagesAtTheWorldsEndAreDeletedUnrun)
{
    // A command that waits in a queue between its stages when the world ends is deleted
    // without running the stage: one run on the non-real-time thread while the world is
    // taken apart would read into a dying world and reply through a receiver that may be
    // gone. Those that read definitions free them (the sanitizer build's leak check sees to
    // that).
    const auto good = [] (const char* name) { return definitionMessage (oddControlsDefinition (name).build()); };
    const auto bad = [] (const char* name) { return definitionMessage (miswiredDefinition (name).build()); };

    // Read, not yet defined: the refusal of the one after it shows that the non-real-time
    // stage of both has run; the next block would define the first.
    EXPECT_TRUE (handle (good ("endRead")));
    EXPECT_TRUE (handle (bad ("endRefused")));

    // A wake that comes before the non-real-time thread waits again is lost; the next block
    // wakes it again (and, until it has run, has nothing new to perform).
    for (int attempt = 0; attempt < 100 && countLogLines (processor, "Refusing synth definition") == 0; ++attempt)
    {
        runBlocks (processor, 1);

        for (int wait = 0; wait < 10 && countLogLines (processor, "Refusing synth definition") == 0; ++wait)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    ASSERT_EQ (countLogLines (processor, "Refusing synth definition"), 1);

    // Taken but not yet read: performed outside a block, so that nothing wakes the
    // non-real-time thread for them, and once that thread is done with what it was woken for
    // (it holds its lock while it works).
    {
        const juce::ScopedLock lock (processor.getServerLock());
        const std::lock_guard<SC_Lock> nonRealTime (*static_cast<SC_Lock*> (processor.getWorld()->mNRTLock));
        ReplyAddress nobody{};
        nobody.mReplyFunc = &null_reply_func;

        for (auto message : { bad ("endUnread"), good ("endUnreadGood") })
        {
            message.resize (message.size() + 4, 0);
            EXPECT_EQ (PerformOSCMessage (processor.getWorld(), (int) message.size() - 4, message.data(), &nobody), 0);
        }
    }

    // A new rate boots a new world, tearing this one down.
    processor.prepareToPlay (44100.0, 64);
    ASSERT_NE (processor.getWorld(), nullptr);
    EXPECT_EQ (countLogLines (processor, "Refusing synth definition"), 1);

    for (const char* name : { "endRead", "endRefused", "endUnread", "endUnreadGood" })
        EXPECT_FALSE (hasSynthDef (processor.getWorld(), name)) << name;
}

TEST_F (UdpReceiver, RepliesThatCannotBeSentAreReported)
{
    ReplyAddress address{};
    address.mAddress = boost::asio::ip::make_address ("127.0.0.1");
    address.mProtocol = kUDP;
    address.mReplyData = &processor.getUdpPort();
    char reply[8] = { '/', 'x', 0, 0, ',', 0, 0, 0 };

    // Port 0 is nobody's: the send fails.
    address.mPort = 0;
    UDPPort::replyToSender (&address, reply, sizeof (reply));
    EXPECT_TRUE (logContains (processor, "Unable to send reply OSC message"));

    processor.getUdpPort().close();
    address.mPort = port;
    UDPPort::replyToSender (&address, reply, sizeof (reply));
    EXPECT_TRUE (logContains (processor, "Cannot reply since server socket closed"));
    EXPECT_FALSE (processor.getUdpPort().isThreadRunning());
    EXPECT_FALSE (processor.getUdpPort().listening);
}

TEST_F (UdpReceiver, DefinitionsFromASenderGoThroughTheDefinitionChecks)
{
    BlockRunner audio (processor);
    OscClient client (port);
    ASSERT_TRUE (answersStatus (client));
    World* world = processor.getWorld();

    // In the message: a miswired one is refused with the checker's reason, a good one with
    // an odd number of controls is defined padded, so that its synth's units are aligned.
    const int refusalsBefore = countLogLines (processor, "Refusing synth definition");
    // A datagram that arrives while a block holds the lock is dropped: send until answered.
    const auto answer = [&] (const std::vector<char>& bytes)
    {
        std::optional<OscMessage> reply;

        for (int attempt = 0; attempt < 10 && ! reply; ++attempt)
            if (client.send (bytes))
                reply = client.receive (300);

        return reply;
    };

    const auto failure = answer (definitionMessage (miswiredDefinition ("udpMiswired").build()));
    ASSERT_TRUE (failure.has_value());
    EXPECT_EQ (failure->address, "/fail");
    EXPECT_EQ (std::get<std::string> (failure->arguments[0]), "/d_recv");
    EXPECT_GT (countLogLines (processor, "Refusing synth definition"), refusalsBefore);
    EXPECT_TRUE (logContains (processor, "(SendPeakRMS) counts"));
    EXPECT_FALSE (hasSynthDef (world, "udpMiswired"));

    const auto done = answer (definitionMessage (oddControlsDefinition ("udpOdd").build()));
    ASSERT_TRUE (done.has_value());
    EXPECT_EQ (done->address, "/done");
    EXPECT_EQ (std::get<std::string> (done->arguments[0]), "/d_recv");
    EXPECT_TRUE (hasSynthDef (world, "udpOdd"));

    {
        const juce::ScopedLock lock (processor.getServerLock());
        const int32_t id = processor.getServerHandle().newSynth ("udpOdd", -1, 1, nullptr, 0);
        ASSERT_NE (id, 0);
        auto* graph = reinterpret_cast<Graph*> (World_GetNode (world, id));

        for (uint32 i = 0; i < graph->mNumUnits; ++i)
            EXPECT_EQ (reinterpret_cast<uintptr_t> (graph->mUnits[i]) % 8, 0u) << i;

        Node_Delete (&graph->mNode);
    }

    // Named files and folders: only what the checks pass is defined.
    TempFolder files;
    const auto good = files.getFile().getChildFile ("good.scsyndef");
    const auto bad = files.getFile().getChildFile ("sub").getChildFile ("bad.scsyndef");
    ASSERT_TRUE (bad.getParentDirectory().createDirectory());
    ASSERT_TRUE (writeDefinition (good, oddControlsDefinition ("fileGood")));
    ASSERT_TRUE (writeDefinition (bad, miswiredDefinition ("fileBad")));

    const auto loadBad = client.request ({ "/d_load", { bad.getFullPathName().toStdString() } }, "/fail");
    ASSERT_TRUE (loadBad.has_value());
    EXPECT_EQ (std::get<std::string> (loadBad->arguments[0]), "/d_load");
    EXPECT_FALSE (hasSynthDef (world, "fileBad"));

    const auto loadDir = client.request ({ "/d_loadDir", { files.path() } }, "/done");
    ASSERT_TRUE (loadDir.has_value());
    EXPECT_EQ (std::get<std::string> (loadDir->arguments[0]), "/d_loadDir");
    EXPECT_TRUE (hasSynthDef (world, "fileGood"));
    EXPECT_FALSE (hasSynthDef (world, "fileBad"));

    const auto pattern = files.getFile().getChildFile ("*.scsyndef").getFullPathName().toStdString();
    const auto loadGlob = client.request ({ "/d_load", { pattern } }, "/done");
    ASSERT_TRUE (loadGlob.has_value());
    EXPECT_EQ (std::get<std::string> (loadGlob->arguments[0]), "/d_load");
}

namespace
{
    // A client of the server's own, told of node ends as every registered client is: it shows
    // that the non-real-time thread sent its notices while the world ended.
    class NodeEndListener
    {
    public:
        NodeEndListener()
        {
            address.mAddress = boost::asio::ip::make_address ("127.0.0.1");
            address.mProtocol = kUDP;
            address.mPort = 1;
            address.mReplyFunc = &NodeEndListener::hear;
            address.mReplyData = this;
        }

        /** Registers for notices with @p world, whose lock the caller holds. */
        void registerWith (World* world)
        {
            auto message = OscMessage{ "/notify", { 1 } }.toBytes();
            message.resize (message.size() + 4, 0);
            PerformOSCMessage (world, (int) message.size() - 4, message.data(), &address);
        }

        bool waitForRegistration()
        {
            std::unique_lock<std::mutex> lock (mutex);
            return heard.wait_for (lock, std::chrono::seconds (60), [this] { return registered; });
        }

        int nodeEnds() const { return ends.load(); }

    private:
        static void hear (ReplyAddress* replyAddress, char* data, int size)
        {
            auto* self = static_cast<NodeEndListener*> (replyAddress->mReplyData);
            const auto message = OscMessage::parse (data, (size_t) size);

            if (! message)
                return;

            if (message->address == "/n_end")
                ++self->ends;

            if (message->address == "/done")
            {
                const std::lock_guard<std::mutex> lock (self->mutex);
                self->registered = true;
                self->heard.notify_all();
            }
        }

        ReplyAddress address{};
        std::mutex mutex;
        std::condition_variable heard;
        bool registered = false;
        std::atomic<int> ends{ 0 };
    };
} // namespace

TEST (UdpReceiverTeardown, RepliesDuringTheWorldsEndFindTheReceiverClosedNotFreed)
{
    // A UDP client that asked for notices is sent /n_end for group 1 through the receiver
    // while the world ends (run under the asan preset): it must find the receiver closed.
    // The notices go out in the non-real-time thread's last pass, which the teardown misses
    // only when it finds that thread between its passes; the listener tells such a round,
    // which is run again.
    bool noticesSent = false;

    for (int round = 0; round < 5 && ! noticesSent; ++round)
    {
        NodeEndListener listener;
        TempFolder definitions;
        auto processor = std::make_unique<SindralAudioProcessor>();
        ASSERT_TRUE (useSynthDefinitions (*processor, definitions, { sineDefinition() }));
        processor->prepareToPlay (48000.0, 64);
        ASSERT_NE (processor->getWorld(), nullptr);
        ASSERT_TRUE (processor->getUdpPort().open (0, "127.0.0.1"));
        OscClient client (processor->getUdpPort().getBoundPort());

        {
            BlockRunner audio (*processor);
            ASSERT_TRUE (client.request ({ "/notify", { 1 } }, "/done", 50).has_value());

            {
                const juce::ScopedLock lock (processor->getServerLock());
                listener.registerWith (processor->getWorld());
            }

            ASSERT_TRUE (listener.waitForRegistration());
        }

        ASSERT_EQ (listener.nodeEnds(), 0);
        processor.reset();
        noticesSent = listener.nodeEnds() > 0;
    }

    EXPECT_TRUE (noticesSent);
}
