// The server options at the edges of their ranges, booted for real: every option boots at
// its bound and is refused one past it, a fractional text is no whole number, and no wire
// buffers leave the boot's own definitions the buffers they need but refuse a later one
// that needs more.
#include "ServerTestSupport.h"

#include "support/StateBuilder.h"

#include <SC_World.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace servertest;

namespace serverOptionBoundsTest
{
    const juce::String bootFailedLine{ "*************** SuperCollider boot failed ***************" };

    float peakOf (const std::vector<float>& samples)
    {
        float peak = 0.0f;

        for (const float sample : samples)
            peak = std::max (peak, std::abs (sample));

        return peak;
    }

    /** Out.ar(0, sum of @p numSines sines, all sounding at once): one wire buffer each. */
    SynthDefWriter wideDefinition (int numSines)
    {
        SynthDefWriter def ("wide");
        std::vector<int> sines;

        for (int i = 0; i < numSines; ++i)
            sines.push_back (def.addUnit ("SinOsc", SynthDefWriter::audio,
                                          { def.constant (200.0f + 50.0f * (float) i), def.constant (0.0f) }, 1));

        int sum = sines[0];

        for (size_t i = 1; i < sines.size(); ++i)
            sum = def.addUnit ("BinaryOpUGen", SynthDefWriter::audio,
                               { SynthDefWriter::output (sum), SynthDefWriter::output (sines[i]) }, 1,
                               SynthDefWriter::add);

        const int scaled =
            def.addUnit ("BinaryOpUGen", SynthDefWriter::audio, { SynthDefWriter::output (sum), def.constant (0.02f) },
                         1, SynthDefWriter::multiply);
        def.addUnit ("Out", SynthDefWriter::audio, { def.constant (0.0f), SynthDefWriter::output (scaled) }, 0);
        return def;
    }

    TEST (ServerOptionBounds, EveryOptionBootsAtItsBoundAndIsRefusedPastIt)
    {
        // The real-time pool's bound is where its allocator still holds (2 GiB and 16 KB): any
        // larger pool failed the boot with "HashTable allocation failed".
        struct Case
        {
            const juce::Identifier& option;
            juce::int64 bound, past;
            const char* worldOption; // the boot's own line shows the value at the bound
        };

        const Case cases[] = {
            { StateIds::srvRealTimeMemorySize, 2097168, 2097169, "RealTimeMemorySize(2097168)" },
            { StateIds::srvMaxWireBufs, 4194304, 4194305, "MaxWireBufs(4194304)" },
            { StateIds::srvNumBuffers, 8947848, 8947849, "" },
            { StateIds::srvMaxLogins, 268435456, 268435457, "" },
            { StateIds::srvNumBuffers, 1, 0, "" },
            { StateIds::srvMaxLogins, 0, -1, "" },
            { StateIds::srvMaxWireBufs, 0, -1, "MaxWireBufs(0)" },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.option.toString() + " " + juce::String (c.bound));
            {
                TempFolder folder;
                SindralAudioProcessor processor;
                ASSERT_TRUE (useSynthDefinitions (processor, folder, { sineDefinition() }));
                serverRoot (processor).setProperty (c.option, c.bound, nullptr);
                processor.prepareToPlay (48000.0, 512);

                ASSERT_NE (processor.getWorld(), nullptr);
                EXPECT_FALSE (logContains (processor, bootFailedLine));

                if (*c.worldOption != '\0')
                    EXPECT_TRUE (logContains (processor, c.worldOption));

                if (c.option == StateIds::srvNumBuffers)
                    EXPECT_EQ ((juce::int64) processor.getWorld()->mNumSndBufs, c.bound);

                // The server makes and plays a synth with the option at its bound.
                const juce::ScopedLock lock (processor.getServerLock());
                EXPECT_EQ (processor.getServerHandle().newSynth ("sine", 3000, 1, nullptr, 0), 3000);
                EXPECT_GT (peakOf (runBlocks (processor, 8)), 0.01f);
            }
            {
                SindralAudioProcessor processor;
                serverRoot (processor).setProperty (c.option, c.past, nullptr);
                processor.prepareToPlay (48000.0, 512);

                EXPECT_EQ (processor.getWorld(), nullptr);
                EXPECT_TRUE (logContains (processor, "Server option " + c.option.toString() + " = " +
                                                         juce::String (c.past) + " is out of range"));
            }
        }
    }

    TEST (ServerOptionBounds, AFractionalTextIsNoWholeNumber)
    {
        struct Case
        {
            const char* text;
            const char* line; // empty: read as the whole number it is
            const char* worldOption;
        };

        const Case cases[] = {
            { "1024.9", "Server option srvRealTimeMemorySize = '1024.9' is not a whole number; 32768 is used",
              "RealTimeMemorySize(32768)" },
            { "1024.000", "", "RealTimeMemorySize(1024)" },
            { "+2048", "", "RealTimeMemorySize(2048)" },
            { "2048 KB", "Server option srvRealTimeMemorySize = '2048 KB' is not a whole number; 32768 is used",
              "RealTimeMemorySize(32768)" },
            { "00000000000000000000000512", "", "RealTimeMemorySize(512)" },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.text);
            SindralAudioProcessor processor;
            serverRoot (processor).setProperty (StateIds::srvRealTimeMemorySize, c.text, nullptr);
            processor.prepareToPlay (48000.0, 512);

            ASSERT_NE (processor.getWorld(), nullptr);
            EXPECT_EQ (countLogLines (processor, "is not a whole number"), *c.line != '\0' ? 1 : 0);
            if (*c.line != '\0')
                EXPECT_EQ (countLogLines (processor, c.line), 1);
            EXPECT_TRUE (logContains (processor, c.worldOption));
        }

        // A number of more digits than 64 bits hold is out of range, not what it would wrap to.
        SindralAudioProcessor processor;
        serverRoot (processor).setProperty (StateIds::srvMaxLogins, "18446744073709551648", nullptr);
        processor.prepareToPlay (48000.0, 512);
        EXPECT_EQ (processor.getWorld(), nullptr);
        EXPECT_TRUE (logContains (processor, "Server option srvMaxLogins = 9223372036854775807 is out of range"));
    }

    TEST (ServerOptionBounds, NoWireBuffersGiveTheBootsDefinitionsWhatTheyNeedAndRefuseALargerOneLater)
    {
        TempFolder folder;
        StateBuilder state;
        state.addSynth (2000, wideDefinition (24));
        state.setServerOption (StateIds::srvMaxWireBufs, 0);
        state.setServerOption (StateIds::srvSynthDefPath, juce::String (folder.path()));
        ASSERT_TRUE (sineDefinition().writeToFile (folder.child ("sine.scsyndef")));

        SindralAudioProcessor processor;
        const auto blob = state.toBlob();
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        processor.prepareToPlay (48000.0, 512);
        ASSERT_NE (processor.getWorld(), nullptr);
        EXPECT_TRUE (logContains (processor, "MaxWireBufs(0)"));

        // The folder's definition, loaded as the world starts, raised the count to its own need.
        EXPECT_TRUE (hasSynthDef (processor.getWorld(), "sine"));
        EXPECT_FALSE (hasSynthDef (processor.getWorld(), "wide"));
        EXPECT_TRUE (logContains (processor, "exceeded number of interconnect buffers"));

        const juce::ScopedLock lock (processor.getServerLock());
        EXPECT_EQ (processor.getServerHandle().newSynth ("sine", 3000, 1, nullptr, 0), 3000);
        EXPECT_GT (peakOf (runBlocks (processor, 8)), 0.01f);
    }

} // namespace serverOptionBoundsTest
