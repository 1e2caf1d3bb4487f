// The handle's node, control, bus and buffer operations on a booted world, and running
// work on the world.
#include "ServerTestSupport.h"

#include <SC_Graph.h>
#include <SC_Group.h>
#include <SC_HiddenWorld.h>
#include <SC_Prototypes.h>
#include <SC_World.h>
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <thread>

using namespace servertest;

namespace serverHandleTest
{
    // Boots a world with only the sine definition at 48000 Hz and 512-sample blocks, then holds
    // the server lock for the whole test so each handle call below runs with it taken.
    class ServerHandleOnWorld : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE (useSynthDefinitions (processor, definitions, { sineDefinition() }));
            processor.prepareToPlay (48000.0, 512);
            ASSERT_NE (world(), nullptr);
            // The lock lives in a unique_ptr so it can be taken only after prepareToPlay has made
            // the world, and released in TearDown while the processor still exists.
            lock = std::make_unique<juce::ScopedLock> (processor.getServerLock());
        }

        void TearDown() override { lock.reset(); }

        World* world() { return processor.getWorld(); }
        ServerHandle& handle() { return processor.getServerHandle(); }

        // Returns null for both a missing ID and a group, so tests can assert on a synth directly;
        // the cast relies on a Graph starting with its Node.
        Graph* graph (int32_t nodeID)
        {
            Node* node = World_GetNode (world(), nodeID);
            return node != nullptr && ! node->mIsGroup ? reinterpret_cast<Graph*> (node) : nullptr;
        }

        // Walks the sibling list from mHead along mNext, so the IDs come out head to tail, the
        // order newGroup and newSynth append in. The ID must name an existing group.
        std::vector<int32_t> childrenOf (int32_t groupID)
        {
            std::vector<int32_t> ids;
            auto* group = reinterpret_cast<Group*> (World_GetNode (world(), groupID));

            for (Node* child = group->mHead; child != nullptr; child = child->mNext)
                ids.push_back (child->mID);

            return ids;
        }

        // Control indices of sineDefinition, in the order it adds them: freq 440, amp 0.1, bus 0.
        static constexpr int freq = 0, amp = 1, bus = 2;

        TempFolder definitions;
        SindralAudioProcessor processor;
        std::unique_ptr<juce::ScopedLock> lock;
    };

    // An ID of -1 has the server pick one, and the returned ID is negative; findServerNode given
    // -1 resolves to that synth, while an ID no node holds gives null.
    TEST_F (ServerHandleOnWorld, FindServerNodeWithMinusOneFindsTheSynthJustMadeWithAHiddenID)
    {
        const int32_t id = handle().newSynth ("sine", -1, 1, nullptr, 0);
        ASSERT_NE (id, 0);
        EXPECT_LT (id, 0);
        Node* found = findServerNode (world(), -1);
        ASSERT_NE (found, nullptr);
        EXPECT_EQ (found->mID, id);
        EXPECT_EQ (findServerNode (world(), 4242), nullptr);
    }

    TEST_F (ServerHandleOnWorld, FindServerNodeWithoutAWorldThrows)
    {
        // The inner catch checks the message and rethrows, so EXPECT_THROW still sees the
        // exception type.
        EXPECT_THROW (
            {
                try
                {
                    findServerNode (nullptr, 1);
                }
                catch (const std::invalid_argument& e)
                {
                    EXPECT_STREQ (e.what(), "SC World is null");
                    throw;
                }
            },
            std::invalid_argument);
    }

    // Siblings keep their creation order: 100 then 101 under group 1, and 102 under 100.
    TEST_F (ServerHandleOnWorld, NewGroupAppendsToTheParentsTail)
    {
        handle().newGroup (1, 100);
        handle().newGroup (1, 101);
        handle().newGroup (100, 102);
        EXPECT_EQ (childrenOf (1), (std::vector<int32_t>{ 100, 101 }));
        EXPECT_EQ (childrenOf (100), (std::vector<int32_t>{ 102 }));
    }

    // A repeated group ID is neither an exception nor a second group: the count and group 1's
    // children stay as they were.
    TEST_F (ServerHandleOnWorld, NewGroupWithAnIDInUseChangesNothing)
    {
        handle().newGroup (1, 100);
        const int groups = world()->mNumGroups;
        EXPECT_NO_THROW (handle().newGroup (1, 100));
        EXPECT_EQ (world()->mNumGroups, groups);
        EXPECT_EQ (childrenOf (1), (std::vector<int32_t>{ 100 }));
    }

    // Node 500 is a synth, so it is a node that is not a group; 999 exists nowhere. Each call must
    // throw invalid_argument with its exact message, and afterward the graph and group counts are
    // unchanged and ID 600 is unused.
    TEST_F (ServerHandleOnWorld, ParentsThatAreMissingOrNotGroupsThrowBeforeAnythingIsMade)
    {
        ASSERT_EQ (handle().newSynth ("sine", 500, 1, nullptr, 0), 500);
        const int graphs = world()->mNumGraphs, groups = world()->mNumGroups;

        struct Case
        {
            std::function<void()> call;
            const char* message;
        };

        const Case cases[] = {
            { [&] { handle().newGroup (999, 600); }, "Node is null" },
            { [&] { handle().newGroup (500, 600); }, "Node is not a group" },
            { [&] { handle().newSynth ("sine", 600, 999, nullptr, 0); }, "Node is null" },
            { [&] { handle().newSynth ("sine", 600, 500, nullptr, 0); }, "Node is not a group" },
            { [&] { handle().setNodeControl (999, 0, 1.0f); }, "Node is null" },
        };

        for (const auto& c : cases)
        {
            try
            {
                c.call();
                ADD_FAILURE() << "no exception for " << c.message;
            }
            catch (const std::invalid_argument& e)
            {
                EXPECT_STREQ (e.what(), c.message);
            }
        }

        EXPECT_EQ (world()->mNumGraphs, graphs);
        EXPECT_EQ (world()->mNumGroups, groups);
        EXPECT_EQ (World_GetNode (world(), 600), nullptr);
    }

    // Each setting is control index, value, bus; a bus of -1 sets the value, and any other bus
    // maps the control and ignores the value. Here amp reads control bus 5, freq becomes 220, and
    // bus, with no setting, still points into the synth's own mControls.
    TEST_F (ServerHandleOnWorld, NewSynthSetsValuesAndMapsControlsToBuses)
    {
        const ControlSetting settings[] = { { amp, 0.0f, 5 }, { freq, 220.0f, -1 } };
        ASSERT_EQ (handle().newSynth ("sine", 500, 1, settings, 2), 500);

        Graph* synth = graph (500);
        ASSERT_NE (synth, nullptr);
        EXPECT_EQ (synth->mControls[freq], 220.0f);
        EXPECT_EQ (synth->mMapControls[amp], world()->mControlBus + 5);
        EXPECT_EQ (synth->mMapControls[bus], synth->mControls + bus);
        EXPECT_EQ (childrenOf (1), (std::vector<int32_t>{ 500 }));
    }

    // With no settings, the values are the ones sineDefinition gave its controls.
    TEST_F (ServerHandleOnWorld, NewSynthWithoutSettingsKeepsTheDefaults)
    {
        ASSERT_EQ (handle().newSynth ("sine", 500, 1, nullptr, 0), 500);
        EXPECT_EQ (graph (500)->mControls[freq], 440.0f);
        EXPECT_EQ (graph (500)->mControls[amp], 0.1f);
    }

    // 399 settings map freq to bus 16383, the last valid control bus of 16384, and the 400th sets
    // freq to 330; reading 330 shows the final entry reached the synth.
    TEST_F (ServerHandleOnWorld, FourHundredSettingsFitThePacket)
    {
        std::vector<ControlSetting> settings (400, ControlSetting{ freq, 0.0f, 16383 });
        settings.back() = { freq, 330.0f, -1 };
        ASSERT_EQ (handle().newSynth ("sine", 500, 1, settings.data(), (int) settings.size()), 500);
        EXPECT_EQ (graph (500)->mControls[freq], 330.0f);
    }

    // Of 410 entries, indices 0 to 399 are kept. Even indices are mappings with value 0, for
    // example i = 4 gives bus 5; odd ones are values with bus -1, for example i = 3 gives 1.5.
    TEST (ControlSettingList, KeepsTheFirstFourHundredInOrderAndDropsTheRest)
    {
        ControlSettingList list;
        for (int i = 0; i < 410; ++i)
        {
            if (i % 2 == 0)
                list.addMapping (i, i + 1);
            else
                list.addValue (i, (float) i * 0.5f);
        }

        ASSERT_EQ (list.count, 400);
        for (int i = 0; i < list.count; ++i)
        {
            const auto& s = list.settings[i];
            EXPECT_EQ (s.controlIndex, i);
            EXPECT_EQ (s.bus, i % 2 == 0 ? i + 1 : -1) << i;
            EXPECT_EQ (s.value, i % 2 == 0 ? 0.0f : (float) i * 0.5f) << i;
        }
    }

    // A parent ID of 0 leaves the synth with no parent group instead of throwing.
    TEST_F (ServerHandleOnWorld, NewSynthWithParentZeroIsMadeOutsideEveryGroup)
    {
        ASSERT_EQ (handle().newSynth ("sine", 500, 0, nullptr, 0), 500);
        EXPECT_EQ (World_GetNode (world(), 500)->mParent, nullptr);
    }

    // Unlike a bad parent, an unknown definition or a reused synth ID returns 0 and writes a log
    // line.
    TEST_F (ServerHandleOnWorld, AMissingDefinitionOrATakenIDIsALogLine)
    {
        EXPECT_EQ (handle().newSynth ("nope", 500, 1, nullptr, 0), 0);
        EXPECT_TRUE (logContains (processor, "Syntdef not found: nope"));

        ASSERT_EQ (handle().newSynth ("sine", 500, 1, nullptr, 0), 500);
        EXPECT_EQ (handle().newSynth ("sine", 500, 1, nullptr, 0), 0);
        EXPECT_TRUE (logContains (processor, "Unable to create instance"));
    }

    // Setting freq on group 100 reaches 500, its direct child, and 501 inside the nested group
    // 101.
    TEST_F (ServerHandleOnWorld, SetNodeControlOnAGroupReachesNestedSynths)
    {
        handle().newGroup (1, 100);
        handle().newGroup (100, 101);
        ASSERT_NE (handle().newSynth ("sine", 500, 100, nullptr, 0), 0);
        ASSERT_NE (handle().newSynth ("sine", 501, 101, nullptr, 0), 0);

        handle().setNodeControl (100, freq, 880.0f);
        EXPECT_EQ (graph (500)->mControls[freq], 880.0f);
        EXPECT_EQ (graph (501)->mControls[freq], 880.0f);

        // An index equal to the number of controls, or a negative one, is ignored.
        handle().setNodeControl (501, 3, 1.0f);
        handle().setNodeControl (501, -1, 1.0f);
        EXPECT_EQ (graph (501)->mControls[freq], 880.0f);
        EXPECT_EQ (graph (501)->mControls[amp], 0.1f);
        EXPECT_EQ (graph (501)->mControls[bus], 0.0f);
    }

    // Bus 7 mapping is checked first, so the test shows the later value write is what undoes it.
    TEST_F (ServerHandleOnWorld, SetNodeControlEndsABusMapping)
    {
        const ControlSetting mapped[] = { { amp, 0.0f, 7 } };
        ASSERT_EQ (handle().newSynth ("sine", 500, 1, mapped, 1), 500);
        ASSERT_EQ (graph (500)->mMapControls[amp], world()->mControlBus + 7);

        handle().setNodeControl (500, amp, 0.3f);
        // Writing a value points the control back at its own slot and sets its rate entry to 0.
        EXPECT_EQ (graph (500)->mMapControls[amp], graph (500)->mControls + amp);
        EXPECT_EQ (graph (500)->mControls[amp], 0.3f);
        EXPECT_EQ (graph (500)->mControlRates[amp], 0);
    }

    TEST_F (ServerHandleOnWorld, SetControlBusWritesValidBusesAndLogsOthers)
    {
        // Bus writes are stamped with the world's buffer counter, so a known value of 17 can be
        // checked in mControlBusTouched.
        world()->mBufCounter = 17;
        handle().setControlBus (64, 120.0f);
        EXPECT_EQ (world()->mControlBus[64], 120.0f);
        EXPECT_EQ (world()->mControlBusTouched[64], 17);

        // Indices below 0 or at the bus count of 16384 are not written; each logs the index and
        // the count.
        handle().setControlBus (-1, 5.0f);
        handle().setControlBus (16384, 5.0f);
        EXPECT_TRUE (logContains (processor, "Invalid control bus -1; available 16384"));
        EXPECT_TRUE (logContains (processor, "Invalid control bus 16384; available 16384"));
    }

    // A second write to buffer 3 replaces both shape and data: 2 channels by 2 frames become 1 by
    // 3 at 22050 Hz. The real-time and non-real-time copies share one data pointer, and the update
    // counter shows two writes.
    TEST_F (ServerHandleOnWorld, SetBufferReplacesTheContentsOfBothCopies)
    {
        const float first[] = { 1.0f, 2.0f, 3.0f, 4.0f };
        ASSERT_TRUE (handle().setBuffer (3, 2, 2, first, 0.0));
        const float second[] = { 5.0f, 6.0f, 7.0f };
        ASSERT_TRUE (handle().setBuffer (3, 1, 3, second, 22050.0));

        const SndBuf& rt = world()->mSndBufs[3];
        EXPECT_EQ (rt.channels, 1);
        EXPECT_EQ (rt.frames, 3);
        EXPECT_EQ (rt.samplerate, 22050.0);
        EXPECT_EQ (rt.data[2], 7.0f);
        EXPECT_EQ (world()->mSndBufsNonRealTimeMirror[3].data, rt.data);
        EXPECT_EQ (world()->mSndBufUpdates[3].writes, 2);

        // A rate of -1 takes the world's own rate of 48000.
        ASSERT_TRUE (handle().setBuffer (4, 1, 1, first, -1.0));
        EXPECT_EQ (world()->mSndBufs[4].samplerate, 48000.0);
    }

    // Refused, each returning false: index -1, the index equal to mNumSndBufs, zero or negative
    // frames, and 8 channels of 8388609 frames, one frame past the largest size. Buffer 0 stays
    // unallocated after all of them.
    TEST_F (ServerHandleOnWorld, SetBufferRefusesBadArguments)
    {
        const float samples[4]{};
        EXPECT_FALSE (handle().setBuffer (-1, 1, 1, samples, 0.0));
        EXPECT_FALSE (handle().setBuffer ((int32_t) world()->mNumSndBufs, 1, 1, samples, 0.0));
        EXPECT_FALSE (handle().setBuffer (0, 1, 0, samples, 0.0));
        EXPECT_FALSE (handle().setBuffer (0, 1, -4, samples, 0.0));
        EXPECT_FALSE (handle().setBuffer (0, 8, 8388609, samples, 0.0));
        EXPECT_EQ (world()->mSndBufs[0].data, nullptr);
    }

    TEST_F (ServerHandleOnWorld, SetBufferAcceptsExactlyTheLargestSize)
    {
        // Zero pages of the source cost no memory until read.
        const size_t bytes = sizeof (float) * 8 * 8388608;
        // 8 channels of 8388608 frames at 4 bytes is 268435456 bytes. PROT_READ is enough because
        // setBuffer only reads the source.
        void* source = mmap (nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        ASSERT_NE (source, MAP_FAILED);
        EXPECT_TRUE (handle().setBuffer (0, 8, 8388608, static_cast<const float*> (source), 0.0));
        EXPECT_EQ (world()->mSndBufs[0].samples, 8 * 8388608);
        munmap (source, bytes);
    }

    // With no world, a bus write is silently dropped, a buffer write returns false, and newGroup
    // throws invalid_argument.
    TEST (ServerHandleWithoutWorld, BusAndBufferWritesDoNothing)
    {
        SindralAudioProcessor processor;
        const float sample = 1.0f;
        EXPECT_NO_THROW (processor.getServerHandle().setControlBus (0, 1.0f));
        EXPECT_FALSE (processor.getServerHandle().setBuffer (0, 1, 1, &sample, 0.0));
        EXPECT_THROW (processor.getServerHandle().newGroup (0, 1), std::invalid_argument);
    }

    TEST (RunOnWorld, WithoutAWorldTheWorkIsNotCalled)
    {
        SindralAudioProcessor processor;
        bool called = false;
        EXPECT_FALSE (processor.runOnWorld ([&] { called = true; }));
        EXPECT_FALSE (called);
    }

    // Work that throws a std::exception is logged with its what() text and runOnWorld still
    // returns true; an empty function reaches the log as bad_function_call.
    TEST (RunOnWorld, ExceptionsAreLoggedAndTheLockIsReleased)
    {
        SindralAudioProcessor processor;
        processor.prepareToPlay (48000.0, 512);
        ASSERT_NE (processor.getWorld(), nullptr);

        EXPECT_TRUE (processor.runOnWorld ([] { throw std::runtime_error ("boom"); }));
        EXPECT_TRUE (logContains (processor, "!!! Catching exception on world thread: boom"));

        EXPECT_TRUE (processor.runOnWorld ({}));
        EXPECT_TRUE (logContains (processor, "!!! Catching exception on world thread: bad_function_call"));

        bool nested = false;
        // The inner call runs on the thread already holding the lock and returns true, so that
        // lock can be entered again by its owner.
        EXPECT_TRUE (processor.runOnWorld ([&] { nested = processor.runOnWorld ([] {}); }));
        EXPECT_TRUE (nested);

        // A thrown value that is not a std::exception passes through to the caller.
        EXPECT_THROW (processor.runOnWorld ([] { throw 42; }), int);

        bool lockedElsewhere = false;
        // Taking the lock from another thread succeeds only if every earlier call, including the
        // one that threw 42, released it.
        std::thread other (
            [&]
            {
                lockedElsewhere = processor.getServerLock().tryEnter();
                if (lockedElsewhere)
                    processor.getServerLock().exit();
            });
        other.join();
        EXPECT_TRUE (lockedElsewhere);
    }

} // namespace serverHandleTest
