// Reboots and teardown: threads and memory stay flat, the I/O thread comes back after
// every teardown, and the destructor shuts the world down.
#include "ServerTestSupport.h"

#include "engine/shutdownServerWorld.h"

#include <SC_World.h>
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>

using namespace servertest;

namespace scsynth
{
    bool asioThreadStarted();
}

namespace worldTeardownTest
{
    size_t heapInUse()
    {
        return mallinfo2().uordblks;
    }

    TEST (WorldTeardown, FiftyRebootsLeaveNoThreadAndNoMemoryBehind)
    {
        TempFolder definitions;
        SindralAudioProcessor processor;
        ASSERT_TRUE (useSynthDefinitions (processor, definitions, { sineDefinition() }));

        const double rates[] = { 48000.0, 44100.0 };
        processor.prepareToPlay (rates[1], 512);
        const int threadsAfterFirstBoot = countThreads();
        size_t heapAfterWarmUp = 0;

        for (int reboot = 0; reboot < 50; ++reboot)
        {
            processor.prepareToPlay (rates[reboot % 2], 512);
            ASSERT_NE (processor.getWorld(), nullptr);

            {
                const juce::ScopedLock lock (processor.getServerLock());
                ASSERT_NE (processor.getServerHandle().newSynth ("sine", 1000, 1, nullptr, 0), 0);
                const float samples[16]{};
                ASSERT_TRUE (processor.getServerHandle().setBuffer (1, 2, 8, samples, 0.0));
            }

            runBlocks (processor, 4);
            EXPECT_EQ (countThreads(), threadsAfterFirstBoot) << "reboot " << reboot;
            EXPECT_TRUE (scsynth::asioThreadStarted());

            if (reboot == 9)
                heapAfterWarmUp = heapInUse();
        }

        // The log keeps its lines (under 1 KB a boot); one of the world's smallest tables
        // (8 KB with the default 1024 buffers) lost at every boot would pass this margin.
        EXPECT_LT ((long long) heapInUse() - (long long) heapAfterWarmUp, 128LL * 1024);
    }

    TEST (WorldTeardown, TheDestructorShutsTheWorldDownAndStopsItsThreads)
    {
        const int threadsBefore = countThreads();
        {
            SindralAudioProcessor warmUp;
            warmUp.prepareToPlay (48000.0, 512);
        }
        // The disk worker started by the first boot stays for the process.
        const int threadsWithDiskWorker = countThreads();
        EXPECT_EQ (threadsWithDiskWorker, threadsBefore + 1);

        {
            SindralAudioProcessor processor;
            processor.prepareToPlay (48000.0, 512);
            ASSERT_NE (processor.getWorld(), nullptr);
            EXPECT_EQ (countThreads(), threadsWithDiskWorker + 2);
        }

        EXPECT_EQ (countThreads(), threadsWithDiskWorker);
        EXPECT_FALSE (scsynth::asioThreadStarted());
    }

    TEST (WorldTeardown, ADestroyedProcessorThatNeverBootedShutsNothingDown)
    {
        // Beside a running processor, whose world, threads and the process's I/O thread are
        // what such a destructor could stop.
        TempFolder definitions;
        SindralAudioProcessor running;
        ASSERT_TRUE (useSynthDefinitions (running, definitions, { sineDefinition() }));
        running.prepareToPlay (48000.0, 512);
        ASSERT_NE (running.getWorld(), nullptr);
        const int threadsBefore = countThreads();
        {
            SindralAudioProcessor processor;
            EXPECT_EQ (processor.getWorld(), nullptr);
        }
        EXPECT_EQ (countThreads(), threadsBefore);
        EXPECT_TRUE (scsynth::asioThreadStarted());
        ASSERT_NE (running.getWorld(), nullptr);
        EXPECT_TRUE (running.getWorld()->mRunning);

        {
            const juce::ScopedLock lock (running.getServerLock());
            ASSERT_EQ (running.getServerHandle().newSynth ("sine", 1000, 1, nullptr, 0), 1000);
        }

        const auto samples = runBlocks (running, 4, 0);
        EXPECT_GT (*std::max_element (samples.begin(), samples.end()), 0.09f);
    }

} // namespace worldTeardownTest
