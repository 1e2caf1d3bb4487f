// The units that take one real-time block: a pool too small for a unit gives that unit's
// message once and exact silence, the other units of the synth play on, the pool gets
// every byte back and the next synth works; thousands of synths come and go without
// losing a byte.

#include "KelEffectTestSupport.h"
#include "KelUGens.h"

#include <SC_InterfaceTable.h>
#include <SC_Prototypes.h>
#include <SC_World.h>

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace kelunittest;

namespace kelRealTimeMemoryTest
{
    using W = SynthDefWriter;

    size_t poolFree (UnitServer& server)
    {
        const juce::ScopedLock lock (server.processor.getServerLock());
        return World_TotalFree (server.processor.getWorld());
    }

    // One unit of a test synth: its first `signals` inputs read input channels 0, 1, ..., the
    // rest are constants; its outputs go to consecutive buses from `outBus` on.
    struct UnitSpec
    {
        std::string name;
        int signals;
        std::vector<float> constants;
        int numOutputs;
        int outBus;
    };

    W synthOf (const std::string& name, const std::vector<UnitSpec>& units)
    {
        W def (name);
        const int in = def.addUnit ("In", W::audio, { def.constant ((float) firstInputBus) }, 2);
        for (const auto& u : units)
        {
            std::vector<W::Input> inputs;
            for (int k = 0; k < u.signals; ++k)
                inputs.push_back (W::output (in, k));
            for (const float v : u.constants)
                inputs.push_back (def.constant (v));
            const int unit = def.addUnit (u.name, W::audio, inputs, u.numOutputs);
            std::vector<W::Input> outInputs{ def.constant ((float) u.outBus) };
            for (int k = 0; k < u.numOutputs; ++k)
                outInputs.push_back (W::output (unit, k));
            def.addUnit ("Out", W::audio, outInputs, 0);
        }
        return def;
    }

    UnitSpec limiter (float lookAhead, int outBus)
    {
        return { "KelLimit", 2, { 0.0f, 0.08f, lookAhead }, 2, outBus };
    }
    UnitSpec verb (int outBus)
    {
        return { "KelVerb", 2, { 0.7f, 2.0f, 0.4f, 0.5f, 0.01f, 0.3f }, 2, outBus };
    }
    UnitSpec delay (int outBus)
    {
        return { "KelDelay", 2, { 0.01f, 0.02f, 0.4f, 0.35f, 120.0f, 0.25f, 0.2f, 0.5f, 0.0f, 0.5f }, 2, outBus };
    }
    UnitSpec string (int outBus)
    {
        return { "KelString", 1, { 220.0f, 3.0f, 0.2f, 0.25f, 0.15f, 0.2f, 0.0f }, 1, outBus };
    }

    const char* const message = " bytes of real-time memory; raise the server's memSize";

    TEST (KelRealTimeMemory, UnitThatFindsThePoolShortIsSilentAndTheOthersPlay)
    {
        struct Case
        {
            const char* what;
            int poolKB;
            std::vector<UnitSpec> units; // in the order they are constructed
            size_t shortUnit;            // the one that finds the pool short
            std::string line;
            std::vector<int> playing; // output channels that carry sound
        };
        const Case cases[] = {
            { "KelVerb", 256, { verb (0), limiter (0.003f, 2) }, 0, "KelVerb: could not get 465304", { 2, 3 } },
            { "KelDelay", 512, { delay (0), string (2) }, 0, "KelDelay: could not get 769212", { 2 } },
            // Two limiters of 0.1 s look-ahead (96,272 bytes each) fit in 256 kB, a third does
            // not; a small one after it does.
            { "KelLimit",
              256,
              { limiter (0.1f, 0), limiter (0.1f, 2), limiter (0.1f, 4), limiter (0.003f, 6) },
              2,
              "KelLimit: could not get 96272",
              { 0, 1, 2, 3, 6, 7 } },
        };
        const auto sine = makeSignal (48000, [] (size_t n) { return 0.5 * std::sin (twoPi * 440.0 * n / sampleRate); });
        for (const auto& c : cases)
        {
            UnitServer server ({ synthOf ("short", c.units), synthOf ("next", { c.units.back() }) }, c.poolKB);
            ASSERT_NE (server.processor.getWorld(), nullptr) << c.what;
            const size_t freeAtStart = poolFree (server);

            const int32_t node = server.start ("short", {});
            const auto out = runWithInput (server, { sine, sine }, 100, 8);
            EXPECT_EQ (servertest::countLogLines (server.processor, c.line + message), 1) << c.what;
            EXPECT_EQ (servertest::countLogLines (server.processor, message), 1) << c.what;
            const int silent = c.units[c.shortUnit].outBus;
            for (int k = 0; k < c.units[c.shortUnit].numOutputs; ++k)
                for (const float v : out[(size_t) (silent + k)])
                    ASSERT_EQ (v, 0.0f) << c.what << " channel " << silent + k;
            for (const int channel : c.playing)
                EXPECT_GT (peakOf (out[(size_t) channel]), 0.05) << c.what << " channel " << channel;

            server.free (node);
            server.run (1);
            EXPECT_EQ (poolFree (server), freeAtStart) << c.what;

            // The next synth gets its block and plays.
            const int32_t next = server.start ("next", {});
            const auto again = runWithInput (server, { sine, sine }, 20, 8);
            EXPECT_GT (peakOf (again[(size_t) c.units.back().outBus]), 0.05) << c.what;
            EXPECT_EQ (servertest::countLogLines (server.processor, message), 1) << c.what;
            server.free (next);
            server.run (1);
            EXPECT_EQ (poolFree (server), freeAtStart) << c.what;
        }
    }

    TEST (KelRealTimeMemory, StringsBeyondThePoolAreSilentEachWithItsMessage)
    {
        // Two large limiters, then more strings (24,676 bytes each) than the rest of a 256 kB
        // pool holds: the first strings play, every later one prints once and is silent.
        std::vector<UnitSpec> units{ limiter (0.1f, 16), limiter (0.1f, 18) };
        for (int k = 0; k < 8; ++k)
            units.push_back (string (k));
        UnitServer server ({ synthOf ("strings", units) }, 256);
        const size_t freeAtStart = poolFree (server);
        const int32_t node = server.start ("strings", {});
        std::vector<float> pluck (64, 0.0f);
        pluck[0] = 1.0f;
        const auto out = runWithInput (server, { pluck, pluck }, 40, 8);

        int silent = 0;
        for (int k = 0; k < 8; ++k)
        {
            const bool quiet = peakOf (out[(size_t) k]) == 0.0;
            if (silent > 0)
                EXPECT_TRUE (quiet) << "string " << k << " plays after one that found the pool short";
            silent += quiet ? 1 : 0;
        }
        EXPECT_GT (silent, 0);
        EXPECT_LT (silent, 8);
        EXPECT_EQ (
            servertest::countLogLines (server.processor, std::string ("KelString: could not get 24676") + message),
            silent);
        server.free (node);
        server.run (1);
        EXPECT_EQ (poolFree (server), freeAtStart);
    }

    /** While it lives, the units' real-time allocations go through the pool as before and
        are recorded; a free of a pointer the pool did not hand out (or handed out and took
        back) is recorded instead of reaching the pool, whose free lists it would corrupt
        without a trace.
    */
    class RecordedUnitMemory
    {
    public:
        RecordedUnitMemory() : realAlloc (kelInterfaceTable->fRTAlloc), realFree (kelInterfaceTable->fRTFree)
        {
            current = this;
            kelInterfaceTable->fRTAlloc = &alloc;
            kelInterfaceTable->fRTFree = &free;
        }

        ~RecordedUnitMemory()
        {
            kelInterfaceTable->fRTAlloc = realAlloc;
            kelInterfaceTable->fRTFree = realFree;
            current = nullptr;
        }

        int strayFrees = 0;

    private:
        static void* alloc (World* world, size_t bytes)
        {
            void* p = current->realAlloc (world, bytes);
            if (p != nullptr)
                current->live.insert (p);
            return p;
        }

        static void free (World* world, void* p)
        {
            if (p != nullptr && current->live.erase (p) == 0)
            {
                ++current->strayFrees;
                return;
            }
            current->realFree (world, p);
        }

        static inline RecordedUnitMemory* current = nullptr;
        void* (*realAlloc) (World*, size_t);
        void (*realFree) (World*, void*);
        std::set<void*> live;
    };

    // The server ended a synth that another one frees (Free, a done action) before its first
    // block by running its units' destructors though their constructors never ran: their
    // records hold what the pool's memory held, here the freed blocks of the synth before.
    // Paused as well (Pause), or paused twice, it was never deleted, or deleted through its
    // destructors, and its units' calculations, never set, would run when it was resumed.
    TEST (KelRealTimeMemory, ASynthFreedBeforeItsFirstBlockGivesBackNothingItNeverTook)
    {
        // Free.kr(free, id); Pause.kr(run, id); Pause.kr(again, id): ends or pauses node `id`
        // in its first block
        W ender ("ender");
        const auto k = ender.addControls (
            { { "id", -1.0f }, { "free", 1.0f }, { "run", 1.0f }, { "again", 1.0f }, { "out", 0.0f } });
        ender.addUnit ("Free", W::control, { k[1], k[0] }, 1);
        ender.addUnit ("Pause", W::control, { k[2], k[0] }, 1);
        ender.addUnit ("Pause", W::control, { k[3], k[0] }, 1);
        auto all = synthOf ("all", { limiter (0.003f, 0), verb (2), delay (4), string (6) });
        // And a server unit with a destructor: LocalBuf(256) frees its samples (found by fuzzing).
        const auto most = W::output (all.addUnit ("MaxLocalBufs", W::scalar, { all.constant (1.0f) }, 1));
        all.addUnit ("LocalBuf", W::scalar, { all.constant (1.0f), all.constant (256.0f), most }, 1);
        UnitServer server ({ ender, all });
        const size_t freeAtStart = poolFree (server);
        const auto noise = makeSignal (64, [] (size_t n) { return std::sin (n * 1.3) * 0.5; });
        RecordedUnitMemory memory;

        for (int round = 0; round < 20; ++round)
        {
            // Ended; ended and paused; paused twice and freed here.
            const int way = round % 3;

            // Both play a block and go, leaving their blocks' addresses in the freed records.
            const int32_t first = server.start ("ender", { 999999.0f, 1.0f, 1.0f, 1.0f });
            const int32_t played = server.start ("all", {});
            runWithInput (server, { noise, noise }, 1, 8);
            server.free (played);
            server.free (first);

            // The same pair again, in the same memory: the first ends the second at once.
            const int32_t ending = server.start (
                "ender", { 999999.0f, way < 2 ? 1.0f : 0.0f, way > 0 ? 0.0f : 1.0f, way == 2 ? 0.0f : 1.0f });
            const int32_t ended = server.start ("all", {});
            ASSERT_NE (ended, 0);
            server.set (ending, 0, (float) ended);
            const auto out = runWithInput (server, { noise, noise }, 2, 8);
            for (const auto& channel : out)
                ASSERT_TRUE (allFinite (channel)) << round;
            if (way == 2)
                server.free (ended);
            EXPECT_EQ (server.unitOf (ended), nullptr) << round;
            server.free (ending);
            server.run (1);
            ASSERT_EQ (memory.strayFrees, 0) << round;
            ASSERT_EQ (poolFree (server), freeAtStart) << round;
        }
        EXPECT_EQ (servertest::countLogLines (server.processor, message), 0);
    }

    TEST (KelRealTimeMemory, TenThousandSynthsComeAndGoWithoutLosingAByte)
    {
        UnitServer server ({ synthOf ("all", { limiter (0.003f, 0), verb (2), delay (4), string (6) }) });
        const size_t freeAtStart = poolFree (server);
        const auto noise = makeSignal (64, [] (size_t n) { return std::sin (n * 1.3) * 0.5; });

        constexpr int rounds = 1000, perRound = 10;
        std::vector<int32_t> nodes;
        for (int round = 0; round < rounds; ++round)
        {
            nodes.clear();
            for (int k = 0; k < perRound; ++k)
                nodes.push_back (server.start ("all", {}));
            const auto out = runWithInput (server, { noise, noise }, 1, 8);
            for (const auto& channel : out)
                ASSERT_TRUE (allFinite (channel)) << round;
            for (const int32_t node : nodes)
            {
                ASSERT_NE (node, 0) << round;
                server.free (node);
            }
        }
        server.run (1);
        EXPECT_EQ (poolFree (server), freeAtStart);
        EXPECT_EQ (servertest::countLogLines (server.processor, message), 0);
    }
} // namespace kelRealTimeMemoryTest
