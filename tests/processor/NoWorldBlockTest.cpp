// Host blocks after a failed reboot: the node tree is still held but no world runs, so MIDI
// reaches no voice and every block is silent, whatever the events and the block length.
#include "SindralAudioProcessor.h"
#include "StateIds.h"
#include "support/StateBuilder.h"
#include "support/TestPatches.h"

#include <SC_World.h>

#include <gtest/gtest.h>

namespace noWorldBlockTest
{
    using W = SynthDefWriter;

    using TestPatches::passThrough;

    using TestPatches::gatedOne;

    // Counts the logger's lines containing the text; used to show that the silent blocks log no
    // error, exception or dropped notes.
    int countLines (SindralAudioProcessor& processor, const juce::String& text)
    {
        int count = 0;

        for (const auto& line : processor.getLogger().getLines())
            count += line.contains (text) ? 1 : 0;

        return count;
    }

    TEST (NoWorldBlock, AfterAFailedRebootMidiReachesNoVoiceAndEveryBlockIsSilent)
    {
        struct Case
        {
            const char* what;
            int hostBlock;
            std::vector<std::pair<int, juce::MidiMessage>> events;
        };

        // Three MIDI patterns over 512 samples: one large block with a note-on and a note-off,
        // notes spread over several 64-sample host blocks, and all-notes-off followed by the
        // release of key 64 held since the first block.
        const Case cases[] = {
            { "a note-on and a note-off in one 512-sample block",
              512,
              { { 0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) },
                { 200, juce::MidiMessage::noteOff (1, 64) } } },
            { "a note-on in every 64-sample block",
              64,
              { { 0, juce::MidiMessage::noteOn (1, 61, (juce::uint8) 100) },
                { 64, juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100) },
                { 130, juce::MidiMessage::noteOn (1, 63, (juce::uint8) 100) } } },
            { "all notes off and a release of the held key",
              512,
              { { 10, juce::MidiMessage::allNotesOff (1) }, { 300, juce::MidiMessage::noteOff (1, 64) } } },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            StateBuilder state;
            state.addSynth (1001, passThrough());
            state.addVoices (1002, gatedOne());
            SindralAudioProcessor processor;
            const auto blob = state.toBlob();
            processor.setStateInformation (blob.getData(), (int) blob.getSize());
            processor.prepareToPlay (48000.0, c.hostBlock);
            processor.setRateAndBufferSizeDetails (48000.0, c.hostBlock);
            ASSERT_NE (processor.getWorld(), nullptr);

            {
                juce::AudioBuffer<float> buffer (2, c.hostBlock);
                buffer.clear();
                juce::MidiBuffer midi;
                // Key 64 is held on the old world, so the later note-offs for 64 name a note that
                // was playing.
                midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 0);
                processor.processBlock (buffer, midi);
                // Two graphs show the world ran the synth and a voice before the reboot.
                ASSERT_EQ (processor.getWorld()->mNumGraphs, 2u);
            }

            // A refused option makes the reboot at another rate fail; the tree stays held.
            processor.getState()
                .getChildWithName (StateIds::srvRoot)
                .setProperty (StateIds::srvMaxWireBufs, -5, nullptr);
            // Same block size at a new rate: the reboot is attempted and refused, leaving no world
            // but the tree still held.
            processor.prepareToPlay (44100.0, c.hostBlock);
            ASSERT_EQ (processor.getWorld(), nullptr);
            ASSERT_NE (processor.getNodeContainer(), nullptr);

            // 512 samples of input that is never silent.
            for (int pos = 0; pos < 512; pos += c.hostBlock)
            {
                juce::AudioBuffer<float> buffer (2, c.hostBlock);
                juce::MidiBuffer midi;

                // Input starts at 0.25 and rises, so no input sample is zero and any input passed
                // through would show in the output.
                for (int i = 0; i < c.hostBlock; ++i)
                    for (int ch = 0; ch < 2; ++ch)
                        buffer.setSample (ch, i, 0.25f + (float) (pos + i) / 4096.0f);

                // Events on the 512-sample timeline go into the block that holds them, at an
                // offset within it; the note-on at 130 lands in the third 64-sample block at
                // offset 2.
                for (const auto& [at, message] : c.events)
                    if (at >= pos && at < pos + c.hostBlock)
                        midi.addEvent (message, at - pos);

                processor.processBlock (buffer, midi);

                // The first 64 samples are the old world's last block, one server block late (the
                // failed preparation resets nothing); every server block since is silent.
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = pos == 0 ? 64 : 0; i < c.hostBlock; ++i)
                        ASSERT_EQ (buffer.getSample (ch, i), 0.0f) << "channel " << ch << ", sample " << pos + i;

                // No MIDI is left queued in the stager while no world runs.
                EXPECT_EQ (processor.getServerBlockStager().getNumPendingMidi(), 0);
            }

            // None of these messages may appear: with no world, a block neither reports an error
            // nor counts notes as dropped.
            EXPECT_EQ (countLines (processor, "SC World is null"), 0);
            EXPECT_EQ (countLines (processor, "!!! Catching exception"), 0);
            EXPECT_EQ (countLines (processor, " dropped: "), 0);
            EXPECT_EQ (countLines (processor, " notes dropped "), 0);
        }
    }

} // namespace noWorldBlockTest
