// The audio thread takes nothing from the heap: a host block that starts and releases
// voices, runs queued commands and pushes changed control buses allocates nothing.
#include "SindralAudioProcessor.h"
#include "StateIds.h"
#include "support/CountingAllocator.h"
#include "support/StateBuilder.h"
#include "support/TestPatches.h"

#include <SC_World.h>

#include <gtest/gtest.h>

namespace audioThreadAllocationTest
{
    using W = SynthDefWriter;
    constexpr int mappedBus = 5;

    // A voice: SinOsc.ar(freq) * amp * gate to output 1, and MouseX.kr to a control bus, so
    // that every voice constructs a mouse unit.
    SynthDefWriter mouseVoice()
    {
        W def ("mouseVoice");
        const auto controls = def.addControls ({ { "freq", 440.0f }, { "amp", 0.1f }, { "gate", 1.0f } });
        const int osc = def.addUnit ("SinOsc", W::audio, { controls[0], def.constant (0.0f) }, 1);
        const int scaled = def.addUnit ("BinaryOpUGen", W::audio, { W::output (osc), controls[1] }, 1, W::multiply);
        const int gated = def.addUnit ("BinaryOpUGen", W::audio, { W::output (scaled), controls[2] }, 1, W::multiply);
        def.addUnit ("Out", W::audio, { def.constant (1.0f), W::output (gated) }, 0);
        const int mouse =
            def.addUnit ("MouseX", W::control,
                         { def.constant (0.0f), def.constant (1.0f), def.constant (0.0f), def.constant (0.2f) }, 1);
        def.addUnit ("Out", W::control, { def.constant (200.0f), W::output (mouse) }, 0);
        return def;
    }

    TEST (AudioThreadAllocation, ABlockWithNotesCommandsAndBusChangesAllocatesNothing)
    {
        StateBuilder builder;
        builder.addSynth (1001, TestPatches::level());
        builder.addVoices (1002, mouseVoice());
        const auto blob = builder.toBlob();

        SindralAudioProcessor processor;
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        processor.prepareToPlay (48000.0, 256);
        processor.setRateAndBufferSizeDetails (48000.0, 256);
        ASSERT_NE (processor.getWorld(), nullptr);

        // "level" of node 1001: each change queues one command.
        auto level = processor.getState()
                         .getChildWithName (StateIds::rootnode)
                         .getChild (0)
                         .getChildWithName (StateIds::parameters)
                         .getChild (0);
        ASSERT_EQ (level[StateIds::pName].toString(), "level");

        juce::AudioBuffer<float> buffer (8, 256);
        int allocationsInBlocks = 0;

        for (int block = 0; block < 40; ++block)
        {
            // Everything that allocates happens here, on the thread that edits the state.
            level.setProperty (StateIds::pCurrentValue, 0.01 * block, nullptr);
            processor.getBusParameter (mappedBus)->setValueNotifyingHost ((float) (block % 10) / 10.0f);

            juce::MidiBuffer midi;

            for (int k = 0; k < 4; ++k)
            {
                midi.addEvent (juce::MidiMessage::noteOn (1, 36 + (block * 4 + k) % 80, (juce::uint8) 90), 17 * k);

                if (block > 0)
                    midi.addEvent (juce::MidiMessage::noteOff (1, 36 + ((block - 1) * 4 + k) % 80), 40 + 17 * k);
            }

            buffer.clear();
            ASSERT_EQ (processor.getCommandRing().getNumReady(), 1);

            ScopedAllocationCount count;
            processor.processBlock (buffer, midi);

            // The first blocks may set up what lives for the whole run (thread-local copies).
            if (block >= 4)
                allocationsInBlocks += count.count();
        }

        EXPECT_EQ (allocationsInBlocks, 0);
        EXPECT_EQ (processor.getCommandRing().getNumReady(), 0);

        const juce::ScopedLock lock (processor.getServerLock());
        EXPECT_GT (processor.getWorld()->mNumGraphs, 80u);
        EXPECT_FLOAT_EQ (processor.getWorld()->mControlBus[mappedBus], 0.9f);
    }

} // namespace audioThreadAllocationTest
