// Booting the in-process server from prepareToPlay: options, reuse, reboots, synth
// definition folders and options the server cannot run with.
#include "ServerTestSupport.h"

#include "engine/DeferredFftPlans.h"
#include "engine/UnitLibrary.h"

#include <SC_Graph.h>
#include <SC_GraphDef.h>
#include <SC_Group.h>
#include <SC_HiddenWorld.h>
#include <SC_Lib_Cintf.h>
#include <SC_Prototypes.h>
#include <SC_UnitDef.h>
#include <SC_World.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

// The server library's global table of unit definitions, read to count units across a reboot.
extern HashTable<UnitDef, Malloc>* gUnitDefLib;

using namespace servertest;

namespace serverBootTest
{
    // Counting these marker lines in the log shows how many boots were attempted and how many
    // failed.
    const juce::String bootingLine{ "*************** SuperCollider booting ***************" };
    const juce::String bootFailedLine{ "*************** SuperCollider boot failed ***************" };

    TEST (ServerBoot, WithoutServerRootEveryOptionTakesItsFallback)
    {
        SindralAudioProcessor processor;
        // With the server state removed, no option is set, so each takes its fallback: 8192
        // buffers, 1024 wire buffers, 32 logins, 4 inputs, 8 outputs and 32768 real-time memory.
        processor.getState().removeChild (serverRoot (processor), nullptr);
        processor.prepareToPlay (48000.0, 512);

        World* world = processor.getWorld();
        ASSERT_NE (world, nullptr);
        EXPECT_TRUE (world->mRunning);
        EXPECT_EQ (world->mNumSndBufs, 8192u);
        EXPECT_EQ (world->hw->mMaxWireBufs, 1024u);
        EXPECT_EQ (world->hw->mMaxUsers, 32u);
        EXPECT_EQ (world->mBufLength, 64);
        EXPECT_EQ (world->mNumInputs, 4u);
        EXPECT_EQ (world->mNumOutputs, 8u);
        EXPECT_EQ (world->mSampleRate, 48000.0);
        EXPECT_TRUE (logContains (processor, "WorldOptions: BufLength(64) MaxWireBufs(1024) RealTimeMemorySize(32768) "
                                             "mNumInputBusChannels(4) mNumOutputBusChannels(8)"));
        EXPECT_TRUE (logContains (processor, "*************** SuperCollider boot success ***************"));
    }

    TEST (ServerBoot, BootCreatesGroupOneAndDefinesTheMouseUnits)
    {
        SindralAudioProcessor processor;
        processor.prepareToPlay (48000.0, 512);
        World* world = processor.getWorld();
        ASSERT_NE (world, nullptr);

        // Node 1 is the default group, made directly inside the top group.
        Node* group = World_GetNode (world, 1);
        ASSERT_NE (group, nullptr);
        EXPECT_TRUE (group->mIsGroup);
        EXPECT_EQ (group->mParent, world->mTopGroup);
        EXPECT_EQ (world->mDumpOSC, 0);

        // The mouse units alongside representative units from other groups of the library.
        for (const char* name : { "MouseX", "MouseY", "MouseButton", "SinOsc", "DiskIn", "PV_Copy" })
            EXPECT_TRUE (hasUnit (name)) << name;
    }

    TEST (ServerBoot, LoadedModulesHoldTheStaticGroupsAndUIUGens)
    {
        SindralAudioProcessor processor;
        processor.prepareToPlay (48000.0, 512);

        auto expected = getStaticGroupNames();
        // Twenty-five statically built groups, from IOUGens to KelUGens.
        ASSERT_EQ (expected.size(), 25u);
        EXPECT_EQ (expected.front(), "IOUGens");
        EXPECT_EQ (expected.back(), "KelUGens");
        // UIUGens is loaded as well, though it is not in the static list.
        expected.push_back ("UIUGens");

        EXPECT_EQ (loadedModules(), std::set<std::string> (expected.begin(), expected.end()));
    }

    TEST (ServerBoot, SameRateKeepsTheRunningWorld)
    {
        SindralAudioProcessor processor;
        processor.prepareToPlay (48000.0, 512);
        World* first = processor.getWorld();
        // Same rate with a different host block: the world is kept and only one booting line
        // appears.
        processor.prepareToPlay (48000.0, 256);

        EXPECT_EQ (processor.getWorld(), first);
        EXPECT_EQ (countLogLines (processor, bootingLine), 1);
        // The threshold equals the rate divided by the host block: 48000 / 256 = 187.5.
        EXPECT_EQ (processor.getRealTimeThresholdMs(), 187.5);
        // One server block of 64 samples.
        EXPECT_EQ (processor.getLatencySamples(), 64);
    }

    TEST (ServerBoot, ARealTimePrepareLeavesNoFftPlanForTheAudioThreadToWaitFor)
    {
        // The library's start-up plans are made on a thread of their own, beside the start of
        // the process; a processor that is not rendering offline has them all before it plays.
        SindralAudioProcessor processor;
        processor.prepareToPlay (48000.0, 512);

        EXPECT_EQ (countPendingFftPlans(), 0);
    }

    TEST (ServerBoot, AnotherRateRebootsWithoutRepeatingTheLibraryStartUp)
    {
        SindralAudioProcessor processor;
        processor.prepareToPlay (48000.0, 512);
        ASSERT_NE (processor.getWorld(), nullptr);
        // Counted before the reboot: an unchanged count afterwards shows units were not registered
        // a second time.
        const int unitCount = gUnitDefLib->NumItems();

        processor.prepareToPlay (44100.0, 512);
        World* world = processor.getWorld();
        ASSERT_NE (world, nullptr);

        EXPECT_EQ (world->mSampleRate, 44100.0);
        EXPECT_EQ (countLogLines (processor, bootingLine), 2);
        EXPECT_EQ (gUnitDefLib->NumItems(), unitCount);
        EXPECT_NE (World_GetNode (world, 1), nullptr);
        // 44100 / 512 = 86.1328125.
        EXPECT_EQ (processor.getRealTimeThresholdMs(), 86.1328125);
    }

    TEST (ServerBoot, FractionalHostRateBootsEveryTimeAtTheTruncatedRate)
    {
        SindralAudioProcessor processor;
        processor.prepareToPlay (44100.5, 512);
        // The same fractional rate a second time still boots again, giving two booting lines.
        processor.prepareToPlay (44100.5, 512);

        ASSERT_NE (processor.getWorld(), nullptr);
        EXPECT_EQ (processor.getWorld()->mSampleRate, 44100.0);
        EXPECT_EQ (countLogLines (processor, bootingLine), 2);
    }

    TEST (ServerBoot, TwoSynthDefinitionFoldersAreBothLoaded)
    {
        TempFolder first, second;
        ASSERT_TRUE (sineDefinition ("sineA").writeToFile (first.child ("a.scsyndef")));
        ASSERT_TRUE (sineDefinition ("sineB").writeToFile (second.child ("b.scsyndef")));
        // Colon-joined, the same form used for the plug-in path.
        const juce::String both = juce::String (first.path()) + ":" + juce::String (second.path());

        SindralAudioProcessor processor;
        serverRoot (processor).setProperty (StateIds::srvSynthDefPath, both, nullptr);
        processor.prepareToPlay (48000.0, 512);

        ASSERT_NE (processor.getWorld(), nullptr);
        // The joined path is also written into SC_SYNTHDEF_PATH.
        EXPECT_EQ (juce::String (std::getenv ("SC_SYNTHDEF_PATH")), both);
        EXPECT_TRUE (logContains (processor, "Loading synthdefs from path: " + both));
        EXPECT_TRUE (hasSynthDef (processor.getWorld(), "sineA"));
        EXPECT_TRUE (hasSynthDef (processor.getWorld(), "sineB"));
    }

    TEST (ServerBoot, AnEmptySynthDefinitionPathKeepsTheEnvironment)
    {
        TempFolder folder;
        ASSERT_TRUE (sineDefinition ("fromEnvironment").writeToFile (folder.child ("e.scsyndef")));
        // Set before the processor exists, so the empty option must leave this value untouched for
        // the boot to find the definition.
        setenv ("SC_SYNTHDEF_PATH", folder.path().c_str(), 1);

        SindralAudioProcessor processor;
        serverRoot (processor).setProperty (StateIds::srvSynthDefPath, juce::String(), nullptr);
        processor.prepareToPlay (48000.0, 512);

        ASSERT_NE (processor.getWorld(), nullptr);
        EXPECT_EQ (std::string (std::getenv ("SC_SYNTHDEF_PATH")), folder.path());
        EXPECT_TRUE (hasSynthDef (processor.getWorld(), "fromEnvironment"));
    }

    TEST (ServerBoot, OptionsTheServerCannotRunWithFailTheBootCleanly)
    {
        struct Case
        {
            const juce::Identifier& option;
            juce::var value;
            const char* message;
        };

        // Each entry pairs a bad value with the log text it must produce; the messages show the
        // bounds, such as 0 to 4194304 wire buffers and 1 to 8947848 buffers.
        const Case cases[] = {
            { StateIds::srvRealTimeMemorySize, 4194304, "srvRealTimeMemorySize = 4194304 is out of range" },
            { StateIds::srvRealTimeMemorySize, -1, "srvRealTimeMemorySize = -1 is out of range" },
            { StateIds::srvRealTimeMemorySize, 1e12, "srvRealTimeMemorySize = 1000000000000 is out of range" },
            { StateIds::srvMaxWireBufs, -1, "srvMaxWireBufs = -1 is out of range" },
            { StateIds::srvMaxWireBufs, 4194305, "srvMaxWireBufs = 4194305 is out of range (0 to 4194304)" },
            { StateIds::srvNumBuffers, 0, "srvNumBuffers = 0 is out of range" },
            { StateIds::srvNumBuffers, 8947849, "srvNumBuffers = 8947849 is out of range (1 to 8947848)" },
            { StateIds::srvMaxLogins, -1, "srvMaxLogins = -1 is out of range" },
            { StateIds::srvMaxLogins, 268435457, "srvMaxLogins = 268435457 is out of range (0 to 268435456)" },
        };

        for (const auto& c : cases)
        {
            // A fresh processor per case, so one failed option does not affect the next.
            SindralAudioProcessor processor;
            serverRoot (processor).setProperty (c.option, c.value, nullptr);
            processor.prepareToPlay (48000.0, 512);

            EXPECT_EQ (processor.getWorld(), nullptr) << c.message;
            EXPECT_TRUE (logContains (processor, c.message)) << c.message;
            EXPECT_TRUE (logContains (processor, bootFailedLine)) << c.message;

            // Fixing the option lets the next preparation boot.
            serverRoot (processor).removeProperty (c.option, nullptr);
            processor.prepareToPlay (48000.0, 512);
            EXPECT_NE (processor.getWorld(), nullptr) << c.message;
        }
    }

    TEST (ServerBoot, OptionsInsideWhatTheServerCanHoldBootAndPlay)
    {
        // Neither overflows a size nor asks more than a machine holds: 2000 logins, a real-time
        // pool of 128 KB, no logins. A text that is no whole number takes the option's fallback.
        struct Case
        {
            const juce::Identifier& option;
            juce::var value;
            const char* line; // a log line the boot must show
        };

        // Text "256.0" counts as the whole number 256, while "many" and an empty string fall back
        // to 8192 and 1024 with a message.
        const Case cases[] = {
            { StateIds::srvMaxLogins, 2000, "WorldOptions: BufLength(64) MaxWireBufs(1024) RealTimeMemorySize(32768)" },
            { StateIds::srvMaxLogins, 0, "WorldOptions: BufLength(64)" },
            { StateIds::srvRealTimeMemorySize, 128, "RealTimeMemorySize(128)" },
            { StateIds::srvRealTimeMemorySize, "256.0", "RealTimeMemorySize(256)" },
            { StateIds::srvNumBuffers, "many",
              "Server option srvNumBuffers = 'many' is not a whole number; 8192 is used" },
            { StateIds::srvMaxWireBufs, "", "Server option srvMaxWireBufs = '' is not a whole number; 1024 is used" },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.line);
            TempFolder folder;
            SindralAudioProcessor processor;
            // Each case has its own folder with the sine definition, so a synth can be made.
            ASSERT_TRUE (useSynthDefinitions (processor, folder, { sineDefinition() }));
            serverRoot (processor).setProperty (c.option, c.value, nullptr);
            processor.prepareToPlay (48000.0, 512);

            ASSERT_NE (processor.getWorld(), nullptr);
            EXPECT_TRUE (logContains (processor, c.line));

            // The server makes and runs a synth with these options.
            ServerHandle& handle = processor.getServerHandle();
            const juce::ScopedLock lock (processor.getServerLock());
            EXPECT_EQ (handle.newSynth ("sine", 3000, 1, nullptr, 0), 3000);
            float peak = 0.0f;
            for (const float sample : runBlocks (processor, 8))
                peak = std::max (peak, std::abs (sample));
            // Any audible output proves the synth ran with these options.
            EXPECT_GT (peak, 0.01f);
        }
    }

    TEST (ServerBoot, AHostRateTheServerCannotRunAtFailsTheBoot)
    {
        // Zero, negative, below one and not a number: none can be used as a sample rate.
        for (double rate : { 0.0, -44100.0, 0.5, std::nan ("") })
        {
            SindralAudioProcessor processor;
            processor.prepareToPlay (rate, 512);
            EXPECT_EQ (processor.getWorld(), nullptr) << rate;
            EXPECT_TRUE (logContains (processor, "The server cannot run at a sample rate of")) << rate;
            EXPECT_TRUE (logContains (processor, bootFailedLine)) << rate;
        }
    }

    TEST (ServerBoot, AFailedRebootLeavesNoWorldAndTheNextOneBoots)
    {
        SindralAudioProcessor processor;
        processor.prepareToPlay (48000.0, 512);
        ASSERT_NE (processor.getWorld(), nullptr);

        serverRoot (processor).setProperty (StateIds::srvMaxLogins, -1, nullptr);
        // Logins of -1 fail the reboot at the new rate.
        processor.prepareToPlay (44100.0, 512);
        EXPECT_EQ (processor.getWorld(), nullptr);

        serverRoot (processor).setProperty (StateIds::srvMaxLogins, 8, nullptr);
        // The same rate again still boots, since the failed reboot left no world, and the new
        // login count takes effect.
        processor.prepareToPlay (44100.0, 512);
        ASSERT_NE (processor.getWorld(), nullptr);
        EXPECT_EQ (processor.getWorld()->hw->mMaxUsers, 8u);
    }

    TEST (ServerBoot, AutomaticReloadWatchesTheSynthDefinitionFolder)
    {
        struct Case
        {
            bool autoReload;
            juce::String folder;
            bool watching;
        };

        TempFolder definitions;
        // Only automatic reload together with a nonempty folder starts the watcher.
        const Case cases[] = {
            { true, juce::String (definitions.path()), true },
            { true, {}, false },
            { false, juce::String (definitions.path()), false },
        };

        for (const auto& c : cases)
        {
            SindralAudioProcessor processor;
            serverRoot (processor).setProperty (StateIds::srvAutoReloadSynthDefs, c.autoReload, nullptr);
            serverRoot (processor).setProperty (StateIds::srvSynthDefPath, c.folder, nullptr);
            processor.prepareToPlay (48000.0, 512);
            ASSERT_NE (processor.getWorld(), nullptr);

            const auto& watcher = processor.getSynthDefWatcher();
            EXPECT_EQ (watcher.isTimerRunning(), c.watching) << c.folder;
            EXPECT_EQ (watcher.getFolder(), c.watching ? definitions.getFile() : juce::File()) << c.folder;

            // Releasing resources stops the watcher and clears its folder in every case.
            processor.releaseResources();
            EXPECT_FALSE (watcher.isTimerRunning());
            EXPECT_EQ (watcher.getFolder(), juce::File());
        }
    }

    TEST (ServerBoot, TheServerBlockStaysAt64WhateverTheHostBlock)
    {
        SindralAudioProcessor processor;
        processor.prepareToPlay (48000.0, 64);
        ASSERT_NE (processor.getWorld(), nullptr);
        EXPECT_EQ (processor.getWorld()->mBufLength, 64);
        EXPECT_EQ (processor.getLatencySamples(), 64);
        // 48000 / 64 = 750.
        EXPECT_EQ (processor.getRealTimeThresholdMs(), 750.0);
    }

    TEST (ServerBoot, BootDefinitionsGoThroughTheDefinitionChecks)
    {
        // The server's own boot loading hands folder files to its reader unchecked; a miswired
        // one would be defined and crash the synth made from it.
        TempFolder first, second;
        ASSERT_TRUE (sineDefinition ("bootGood").writeToFile (first.child ("good.scsyndef")));
        ASSERT_TRUE (sineDefinition ("bootTwice").writeToFile (first.child ("twice.scsyndef")));
        // A miswired definition that the boot's checks must refuse.
        ASSERT_TRUE (miswiredDefinition ("bootMiswired").writeToFile (second.child ("bad.scsyndef")));
        // The second folder's version of "bootTwice" has no controls, so the one that ends up
        // defined shows which folder won.
        SynthDefWriter later ("bootTwice"); // no controls, where the earlier one has three
        const int sine =
            later.addUnit ("SinOsc", SynthDefWriter::audio, { later.constant (440.0f), later.constant (0.0f) }, 1);
        later.addUnit ("Out", SynthDefWriter::audio, { later.constant (0.0f), SynthDefWriter::output (sine) }, 0);
        ASSERT_TRUE (later.writeToFile (second.child ("twice.scsyndef")));

        SindralAudioProcessor processor;
        // First folder before second, so second's definitions are read later.
        serverRoot (processor).setProperty (StateIds::srvSynthDefPath,
                                            juce::String (first.path() + ":" + second.path()), nullptr);
        processor.prepareToPlay (48000.0, 512);

        World* world = processor.getWorld();
        ASSERT_NE (world, nullptr);
        EXPECT_TRUE (hasSynthDef (world, "bootGood"));
        EXPECT_FALSE (hasSynthDef (world, "bootMiswired"));
        EXPECT_TRUE (logContains (processor, "Refusing synth definition"));
        // The refusal message names the unit whose counts do not match.
        EXPECT_TRUE (logContains (processor, "(SendPeakRMS) counts"));

        // A later folder's definition replaces an earlier one of the same name.
        int32 key[kSCNodeDefNameLen]{};
        // The zero-initialised array pads the name with zero bytes, and copying at most sizeof
        // (key) - 1 bytes always leaves a terminating zero.
        std::strncpy (reinterpret_cast<char*> (key), "bootTwice", sizeof (key) - 1);
        const GraphDef* twice = World_GetGraphDef (world, key);
        ASSERT_NE (twice, nullptr);
        // Zero controls means the second folder's definition replaced the first.
        EXPECT_EQ (twice->mNumControls, 0u);

        // Loaded where the server would load them: before the driver's set-up line.
        const auto lines = processor.getLogger().getLines();
        // Each index records the first line that matches and stays -1 if none does.
        int loading = -1, setUp = -1;

        for (int i = 0; i < lines.size(); ++i)
        {
            if (loading < 0 && lines[i].contains ("Loading synthdefs from path: " + first.path() + ":"))
                loading = i;
            if (setUp < 0 && lines[i].contains ("SC_AudioDriver: sample rate"))
                setUp = i;
        }

        EXPECT_GE (loading, 0);
        // Definition loading must come before the driver reports its sample rate.
        EXPECT_GT (setUp, loading);

        // The good definition plays.
        {
            const juce::ScopedLock lock (processor.getServerLock());
            // Node ID -1 lets the server pick the ID; a nonzero return means the synth was made.
            EXPECT_NE (processor.getServerHandle().newSynth ("bootGood", -1, 1, nullptr, 0), 0);
        }

        // Running blocks makes the synth built from the checked definition actually play.
        runBlocks (processor, 2);
    }

} // namespace serverBootTest
