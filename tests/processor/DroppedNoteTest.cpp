// Notes the voices cannot start: each costs only itself and one line at most, written off the
// audio thread, while the rest of the host block, its later events and every later server
// block go on.
#include "SindralAudioProcessor.h"
#include "support/StateBuilder.h"
#include "support/TestPatches.h"

#include <SC_Lock.h>
#include <SC_Prototypes.h>
#include <SC_World.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace droppedNoteTest
{
    using W = SynthDefWriter;

    constexpr int voiceGroupA = 1000, voiceGroupB = 2000, throughNode = 3000;

    using TestPatches::passThrough;

    using TestPatches::gatedOne;

    // Line.kr(0, 0, 0.005, doneAction: 14): after 5 ms the voice frees its own voice group,
    // as an envelope with that done action does; nothing to hear.
    SynthDefWriter groupFreeingVoice()
    {
        W def ("oneShot");
        def.addControls ({ { "freq", 440.0f }, { "gate", 1.0f } });
        def.addUnit ("Line", W::control,
                     { def.constant (0.0f), def.constant (0.0f), def.constant (0.005f), def.constant (14.0f) }, 1);
        return def;
    }

    // Out.kr(100, level): a synth whose ID a voice group also names.
    SynthDefWriter silentControl()
    {
        W def ("silent");
        const auto controls = def.addControls ({ { "level", 0.0f } });
        def.addUnit ("Out", W::control, { def.constant (100.0f), controls[0] }, 0);
        return def;
    }

    int countLines (SindralAudioProcessor& processor, const juce::String& text)
    {
        int count = 0;

        for (const auto& line : processor.getLogger().getLines())
            count += line.contains (text) ? 1 : 0;

        return count;
    }

    /** Host blocks of @p n samples from @p first on: input channel 0 holds @p input from
        there, @p events (sample position, message) land in the block that holds them.
        Returns output channels 0 and 1.
    */
    struct Played
    {
        std::vector<float> channel[2];
    };

    Played play (SindralAudioProcessor& processor, int n, int numSamples, const std::vector<float>& input,
                 const std::vector<std::pair<int, juce::MidiMessage>>& events)
    {
        Played played;

        for (int pos = 0; pos < numSamples; pos += n)
        {
            juce::AudioBuffer<float> buffer (2, n);
            buffer.clear();
            juce::MidiBuffer midi;

            for (int i = 0; i < n; ++i)
                buffer.setSample (0, i, pos + i < (int) input.size() ? input[(size_t) (pos + i)] : 0.0f);

            for (const auto& [at, message] : events)
                if (at >= pos && at < pos + n)
                    midi.addEvent (message, at - pos);

            processor.processBlock (buffer, midi);

            for (int ch = 0; ch < 2; ++ch)
                played.channel[ch].insert (played.channel[ch].end(), buffer.getReadPointer (ch),
                                           buffer.getReadPointer (ch) + n);
        }

        return played;
    }

    /** Runs silent host blocks until @p done holds or @p maxBlocks have run; the lines of
        dropped notes come from the world's non-real-time thread, which the blocks wake.
    */
    bool runUntil (SindralAudioProcessor& processor, int n, const std::function<bool()>& done, int maxBlocks)
    {
        for (int block = 0; block < maxBlocks && ! done(); ++block)
        {
            play (processor, n, n, {}, {});
            juce::Thread::sleep (2);
        }

        return done();
    }

    bool hasNode (SindralAudioProcessor& processor, int32_t id)
    {
        const juce::ScopedLock lock (processor.getServerLock());
        return World_GetNode (processor.getWorld(), id) != nullptr;
    }

    /** The notes a dropped-note line stands for: one, the count it gives, or 0 for another line. */
    int notesOfLine (const juce::String& line)
    {
        static const std::regex one ("^Note -?[0-9]+ dropped: .*\n?$");
        static const std::regex many ("^([0-9]+) notes dropped in one server block; the first, note -?[0-9]+: .*\n?$");
        static const std::regex unlisted ("^([0-9]+) more notes dropped in server blocks not listed\n?$");
        const std::string text = line.toStdString();
        std::smatch match;

        if (std::regex_match (text, one))
            return 1;

        if (std::regex_match (text, match, many) || std::regex_match (text, match, unlisted))
            return std::stoi (match[1]);

        return 0;
    }

    /** The notes all dropped-note lines of the log stand for. */
    int notesLogged (SindralAudioProcessor& processor)
    {
        int notes = 0;

        for (const auto& line : processor.getLogger().getLines())
            notes += notesOfLine (line);

        return notes;
    }

    juce::MidiMessage noteOn (int key) { return juce::MidiMessage::noteOn (1, key, (juce::uint8) 100); }
    juce::MidiMessage noteOff (int key) { return juce::MidiMessage::noteOff (1, key); }

    TEST (DroppedNote, ANoteWithoutAVoiceGroupCostsOnlyItselfAndOneLine)
    {
        // Two tables, keys 0-59 and 60-127: a note-on for the first at 0 finds no group to play
        // in, and the second table's note-off at 200 of the same 512 samples still releases its
        // voice, while every sample is the server's output.
        struct Case
        {
            const char* what;
            int hostBlock;
            bool groupFreesItself; // else the voice group's ID names a synth
            const char* line;
        };

        const Case cases[] = {
            { "a voice freed its group, 512-sample blocks", 512, true,
              "Note 41 dropped: its voice group 1000 is gone" },
            { "a voice freed its group, 64-sample blocks", 64, true, "Note 41 dropped: its voice group 1000 is gone" },
            { "the group's ID is a synth's, 512-sample blocks", 512, false,
              "Note 41 dropped: its voice group 1000 is a synth, not a group" },
            { "the group's ID is a synth's, 100-sample blocks", 100, false,
              "Note 41 dropped: its voice group 1000 is a synth, not a group" },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            StateBuilder state;
            state.addSynth (throughNode, passThrough());

            if (! c.groupFreesItself)
                state.addSynth (voiceGroupA, silentControl());

            state.addVoices (voiceGroupA, c.groupFreesItself ? groupFreeingVoice() : gatedOne(), "0 59");
            state.addVoices (voiceGroupB, gatedOne(), "60 127");

            SindralAudioProcessor processor;
            const auto blob = state.toBlob();
            processor.setStateInformation (blob.getData(), (int) blob.getSize());
            processor.prepareToPlay (48000.0, c.hostBlock);
            processor.setRateAndBufferSizeDetails (48000.0, c.hostBlock);
            ASSERT_NE (processor.getWorld(), nullptr);

            // A voice in each table; the first table's frees its group within 5 ms.
            play (processor, c.hostBlock, c.hostBlock, {}, { { 0, noteOn (40) }, { 0, noteOn (70) } });
            const auto groupGone = [&] { return ! c.groupFreesItself || ! hasNode (processor, voiceGroupA); };
            ASSERT_TRUE (runUntil (processor, c.hostBlock, groupGone, 200));

            if (! c.groupFreesItself)
            {
                const auto firstDropped = [&]
                { return countLines (processor, "Note 40 dropped: its voice group 1000") == 1; };
                ASSERT_TRUE (runUntil (processor, c.hostBlock, firstDropped, 2000));
            }

            // 512 samples with the two events, then one more server block for the latency.
            constexpr int probe = 512, release = 200;
            std::vector<float> input;

            for (int i = 0; i < probe; ++i)
                input.push_back ((float) (i + 1) / 1024.0f);

            const int numSamples = ((probe + 64 + c.hostBlock - 1) / c.hostBlock) * c.hostBlock;
            const auto played =
                play (processor, c.hostBlock, numSamples, input, { { 0, noteOn (41) }, { release, noteOff (70) } });

            // Every sample is the server's, 64 samples late: the input passed through.
            for (int j = 0; j < probe + 64; ++j)
                ASSERT_EQ (played.channel[0][(size_t) j], j < 64 ? 0.0f : input[(size_t) (j - 64)]) << "sample " << j;

            // The second table's voice sounds until the server block of its release, whose
            // control-rate gate falls across that block, and is silent after it: wherever the
            // server blocks stand, that block's output comes after sample 200 and ends by 327.
            for (int j = 0; j <= release; ++j)
                ASSERT_NEAR (played.channel[1][(size_t) j], 1.0f, 1.0e-6f) << "sample " << j;

            for (int j = release + 128; j < probe + 64; ++j)
                ASSERT_EQ (played.channel[1][(size_t) j], 0.0f) << "sample " << j;

            ASSERT_TRUE (runUntil (
                processor, c.hostBlock, [&] { return countLines (processor, c.line) >= 1; }, 2000));
            processor.releaseResources();
            EXPECT_EQ (countLines (processor, c.line), 1);
            EXPECT_EQ (notesLogged (processor), c.groupFreesItself ? 1 : 2);
            EXPECT_EQ (countLines (processor, "!!! Catching exception"), 0);
        }
    }

    TEST (DroppedNote, ABlockOfDroppedNotesIsOneLineAndAStalledWriterACount)
    {
        StateBuilder state;
        state.addSynth (voiceGroupA, silentControl());
        state.addVoices (voiceGroupA, gatedOne());
        SindralAudioProcessor processor;
        const auto blob = state.toBlob();
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        processor.prepareToPlay (48000.0, 64);
        processor.setRateAndBufferSizeDetails (48000.0, 64);
        ASSERT_NE (processor.getWorld(), nullptr);

        // 100 notes in one server block: one line with their count and the first of them.
        std::vector<std::pair<int, juce::MidiMessage>> notes;

        for (int i = 0; i < 100; ++i)
            notes.push_back ({ i % 64, noteOn (i) });

        play (processor, 64, 64, {}, notes);
        const juce::String many = "100 notes dropped in one server block; the first, note 0: its voice group 1000 is a "
                                  "synth, not a group";
        ASSERT_TRUE (runUntil (
            processor, 64, [&] { return countLines (processor, many) == 1; }, 2000));
        EXPECT_EQ (notesLogged (processor), 100);

        // A writer that cannot keep up: its thread is held off by the world's lock for 200
        // blocks of one dropped note each. The ring keeps one report a block until it is full;
        // the notes it could not take come as one count, so the lines stay bounded and every
        // note is accounted for.
        constexpr int numBlocks = 200;
        {
            auto* nrtLock = static_cast<SC_Lock*> (processor.getWorld()->mNRTLock);
            const std::lock_guard<SC_Lock> heldOff (*nrtLock);

            for (int block = 0; block < numBlocks; ++block)
                play (processor, 64, 64, {}, { { 5, noteOn (60) } });
        }

        ASSERT_TRUE (runUntil (
            processor, 64, [&] { return notesLogged (processor) >= 100 + numBlocks; }, 2000));
        processor.releaseResources();
        EXPECT_EQ (notesLogged (processor), 100 + numBlocks);
        EXPECT_EQ (countLines (processor, "Note 60 dropped: its voice group 1000 is a synth, not a group"),
                   DroppedNotes::capacity - 1);
        EXPECT_EQ (countLines (processor, juce::String (numBlocks - (DroppedNotes::capacity - 1)) +
                                              " more notes dropped in server blocks not listed"),
                   1);
        EXPECT_EQ (countLines (processor, "!!! Catching exception"), 0);
    }

} // namespace droppedNoteTest
