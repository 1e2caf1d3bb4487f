// A voice whose definition has a control without a name before its gate: the gate keeps
// its own index, so the voice's release reaches it and the voice ends.
#include "StateIds.h"
#include "server/ServerTestSupport.h"
#include "support/StateBuilder.h"

#include <SC_World.h>
#include <gtest/gtest.h>

#include <cmath>

using namespace servertest;

namespace unnamedControlVoiceTest
{
    // Node ID under which the builder adds the notenode holding the voice definition below.
    constexpr int voicesID = 1002;

    // Out.ar(0, SinOsc.ar(440) * Control.kr(0.2) * Linen.kr(gate, 0.01, 1, 0.05, 2)), with
    // only "gate" named: the front end writes an unnamed Control.kr this way.
    SynthDefWriter voiceWithUnnamedLevel()
    {
        SynthDefWriter def ("unnamedLevel");
        // Two controls at indices 0 and 1: controls[0] is the unnamed level of 0.2, and
        // controls[1] is the gate, whose default of 1 keeps the voice sounding until a release
        // writes 0 to it.
        const auto controls = def.addControls ({ { "", 0.2f }, { "gate", 1.0f } });
        // Only the gate gets a name entry, so the definition lists one name for two controls; that
        // gap is the case under test.
        def.writeControlNamesInOrder ({ "gate" });
        // Done action 2 makes Linen free the synth once its release ends, which is what brings the
        // graph count to 0 below.
        const auto freeWhenDone = def.constant (2.0f);
        // Linen reads the gate from controls[1], with a 0.01 s attack, sustain level 1 and a 0.05
        // s release.
        const auto envelope = SynthDefWriter::output (def.addUnit (
            "Linen", SynthDefWriter::control,
            { controls[1], def.constant (0.01f), def.constant (1.0f), def.constant (0.05f), freeWhenDone }, 1));
        const auto osc = SynthDefWriter::output (
            def.addUnit ("SinOsc", SynthDefWriter::audio, { def.constant (440.0f), def.constant (0.0f) }, 1));
        // The envelope is scaled by the unnamed level, so the held sine peaks near 0.2.
        const auto level = SynthDefWriter::output (def.addUnit (
            "BinaryOpUGen", SynthDefWriter::control, { envelope, controls[0] }, 1, SynthDefWriter::multiply));
        const auto out = SynthDefWriter::output (
            def.addUnit ("BinaryOpUGen", SynthDefWriter::audio, { osc, level }, 1, SynthDefWriter::multiply));
        // Out at bus 0 with two inputs writes the same signal to channels 0 and 1.
        def.addUnit ("Out", SynthDefWriter::audio, { def.constant (0.0f), out, out }, 0);
        return def;
    }

    // Runs one 512-sample stereo host block with the given MIDI and returns the largest absolute
    // sample across both channels; the MIDI is copied because processBlock takes a non-const
    // buffer.
    float processBlockPeak (SindralAudioProcessor& processor, const juce::MidiBuffer& midi)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        auto events = midi;
        processor.processBlock (buffer, events);
        return buffer.getMagnitude (0, 0, buffer.getNumSamples());
    }

    int numVoices (SindralAudioProcessor& processor)
    {
        const juce::ScopedLock lock (processor.getServerLock());
        // The state holds only the voice group, so the world's graph count is the number of live
        // voices.
        return (int) processor.getWorld()->mNumGraphs;
    }

    TEST (UnnamedControlVoice, TheGateAfterAnUnnamedControlReleasesTheVoice)
    {
        StateBuilder state;
        state.addVoices (voicesID, voiceWithUnnamedLevel());
        SindralAudioProcessor processor;
        const auto blob = state.toBlob();
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        // The state is restored first, and then prepareToPlay boots the server at 48 kHz with
        // 512-sample blocks.
        processor.prepareToPlay (48000.0, 512);
        ASSERT_NE (processor.getWorld(), nullptr);

        // The state names each control at its own index; before, gate sat at index 2 of two.
        const auto parameters = processor.getState()
                                    .getChildWithName (StateIds::rootnode)
                                    .getChild (0)
                                    .getChildWithName (StateIds::parameters);
        // The unnamed control is not skipped: it appears under the name "[1]" at index 0, and the
        // gate keeps index 1.
        ASSERT_EQ (parameters.getNumChildren(), 2);
        EXPECT_EQ (parameters.getChild (0)[StateIds::pName].toString(), "[1]");
        EXPECT_EQ ((int) parameters.getChild (0)[StateIds::pIdx], 0);
        EXPECT_EQ (parameters.getChild (1)[StateIds::pName].toString(), "gate");
        EXPECT_EQ ((int) parameters.getChild (1)[StateIds::pIdx], 1);
        // gateIdx is the control index that a release writes 0 to.
        EXPECT_EQ (processor.getNodeContainer()->voices.at (0)->gateIdx, 1);

        juce::MidiBuffer noteOn, noteOff, none;
        noteOn.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100), 0);
        noteOff.addEvent (juce::MidiMessage::noteOff (1, 69), 0);

        // The note-on block is not measured; the eight blocks that follow (4096 samples, about 85
        // ms) are well past the 10 ms attack.
        processBlockPeak (processor, noteOn);
        float sounding = 0.0f;
        for (int block = 0; block < 8; ++block)
            sounding = std::max (sounding, processBlockPeak (processor, none));

        EXPECT_EQ (numVoices (processor), 1);
        // A held peak near 0.2 clears 0.1, which shows the note sounded.
        EXPECT_GT (sounding, 0.1f);

        // A 50 ms release is over well within half a second.
        processBlockPeak (processor, noteOff);
        // 48 blocks of 512 samples at 48 kHz come to 512 ms.
        for (int block = 0; block < 48; ++block)
            processBlockPeak (processor, none);

        // The graph can only be gone if done action 2 ran, and Linen reaches it only after the
        // gate at index 1 went to 0.
        EXPECT_EQ (numVoices (processor), 0);
        // Exactly zero shows that nothing still writes to the output.
        EXPECT_EQ (processBlockPeak (processor, none), 0.0f);
    }

} // namespace unnamedControlVoiceTest
