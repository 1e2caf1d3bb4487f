// MIDI notes through processBlock and the server block to the voice tables: voices started,
// retriggered, glided and released in the notenode's voice group, as the server holds them.
#include "engine/Logging.h"
#include "server/ServerTestSupport.h"
#include "support/StateBuilder.h"

#include <SC_Graph.h>
#include <SC_Group.h>
#include <SC_Prototypes.h>
#include <SC_World.h>
#include <gtest/gtest.h>

#include <cmath>

using namespace servertest;

namespace voiceTableTest
{
    // ID of the notenode's voice group; start checks that the booted world contains it.
    constexpr int32_t voiceGroupID = 1002;
    // Control indices in the order voiceDefinition declares them, used to index a graph's
    // mControls and mMapControls.
    enum Control
    {
        freq,
        amp,
        gate,
        prevFreq,
        // No test maps bpm, yet a new voice finds it reading control bus 64.
        bpm,
        level,
        latched
    };

    /** A voice that never frees itself, so released voices stay visible with gate 0. */
    SynthDefWriter voiceDefinition()
    {
        SynthDefWriter def ("voice");
        // gate defaults to 1, and no unit frees the synth, so a released voice stays in the group
        // with gate 0.
        const auto controls = def.addControls ({ { "freq", 0.0f },
                                                 { "amp", 0.0f },
                                                 { "gate", 1.0f },
                                                 { "prevFreq", 0.0f },
                                                 { "bpm", 0.0f },
                                                 { "level", 0.0f },
                                                 { "latched", 0.0f } });
        // The tests inspect control values only; the audio itself is never checked.
        const int sine = def.addUnit ("SinOsc", SynthDefWriter::audio, { controls[freq], def.constant (0.0f) }, 1);
        const int scaled = def.addUnit ("BinaryOpUGen", SynthDefWriter::audio,
                                        { SynthDefWriter::output (sine), controls[amp] }, 1, SynthDefWriter::multiply);
        def.addUnit ("Out", SynthDefWriter::audio, { def.constant (0.0f), SynthDefWriter::output (scaled) }, 0);
        return def;
    }

    float keyFrequency (int key)
    {
        // Equal temperament with key 69 at 440 Hz: key 81 gives 880 and key 60 about 261.63.
        return (float) (440.0 * std::pow (2.0, (key - 69) / 12.0));
    }

    // One MIDI message, placed at a sample offset within a given host block.
    struct Event
    {
        int block;
        int offset;
        uint8_t status, data1, data2;
        int size = 0; // 0: as many bytes as the status byte calls for
    };

    // Channel 1 note-on (0x90); off sends 0x80 with velocity 0, and cc sends a controller value of
    // 0.
    Event on (int block, int offset, int key, int velocity = 127) { return { block, offset, 0x90, (uint8_t) key, (uint8_t) velocity }; }
    Event off (int block, int offset, int key) { return { block, offset, 0x80, (uint8_t) key, 0 }; }
    Event cc (int block, int offset, int controller) { return { block, offset, 0xB0, (uint8_t) controller, 0 }; }

    /** What one voice of the group holds. */
    struct Voice
    {
        float freq, amp, gate, prevFreq;

        // The comparison is exact, so expected values must be computed the way the processor
        // computes them: amp as velocity / 127 and freq through the equal-temperament formula.
        bool operator== (const Voice& other) const
        {
            return freq == other.freq && amp == other.amp && gate == other.gate && prevFreq == other.prevFreq;
        }
    };

    // Lets gtest print a voice list when a comparison fails.
    std::ostream& operator<< (std::ostream& out, const Voice& v)
    {
        return out << "{freq " << v.freq << ", amp " << v.amp << ", gate " << v.gate << ", prevFreq " << v.prevFreq << "}";
    }

    class Voices : public ::testing::Test
    {
    protected:
        /** Restores a state with one notenode and boots with 64-sample host blocks, so that
            each processBlock call runs exactly one server block.
        */
        void start (bool legato, const juce::String& range = "0 127",
                    std::function<void (StateBuilder&, juce::ValueTree&)> adjust = {})
        {
            StateBuilder builder;
            // The range string limits the keys this notenode plays.
            auto voices = builder.addVoices (voiceGroupID, voiceDefinition(), range);
            voices.setProperty (StateIds::synthLegato, legato, nullptr);

            // adjust runs before the blob is made, so its mappings and bus values are part of the
            // restored state.
            if (adjust)
                adjust (builder, voices);

            const auto blob = builder.toBlob();
            processor.setStateInformation (blob.getData(), (int) blob.getSize());
            // Booting after the state is set means the world starts with this notenode's voice
            // group.
            processor.prepareToPlay (48000.0, SindralAudioProcessor::serverBlockSize);
            ASSERT_NE (processor.getWorld(), nullptr);
            ASSERT_NE (World_GetNode (processor.getWorld(), voiceGroupID), nullptr);
        }

        /** Runs one host block of 64 samples with the given events at their offsets. */
        void runBlock (const std::vector<Event>& events)
        {
            juce::AudioBuffer<float> buffer (2, SindralAudioProcessor::serverBlockSize);
            buffer.clear();
            juce::MidiBuffer midi;

            for (const auto& e : events)
            {
                const uint8_t bytes[] = { e.status, e.data1, e.data2 };
                // Without an explicit size, program change (0xC0) takes 2 bytes and every other
                // status 3, including pitch bend (0xE0).
                midi.addEvent (bytes, e.size > 0 ? e.size : (e.status & 0xF0) == 0xC0 ? 2 : 3, e.offset);
            }

            processor.processBlock (buffer, midi);
        }

        /** Runs as many blocks as the events need, each with its own events. */
        void play (const std::vector<Event>& events)
        {
            int lastBlock = 0;

            for (const auto& e : events)
                lastBlock = std::max (lastBlock, e.block);

            // Every block from 0 to the last one used runs, even an empty one, so events in block
            // 1 always come after a complete block 0.
            for (int block = 0; block <= lastBlock; ++block)
            {
                std::vector<Event> inBlock;

                for (const auto& e : events)
                    if (e.block == block)
                        inBlock.push_back (e);

                runBlock (inBlock);
            }
        }

        std::vector<Graph*> voiceGraphs()
        {
            std::vector<Graph*> graphs;
            // Children are read in the group's order; the expected lists rely on the first voice
            // started coming first.
            auto* group = reinterpret_cast<Group*> (World_GetNode (processor.getWorld(), voiceGroupID));

            for (Node* child = group->mHead; child != nullptr; child = child->mNext)
                graphs.push_back (reinterpret_cast<Graph*> (child));

            return graphs;
        }

        std::vector<Voice> voices()
        {
            std::vector<Voice> result;

            for (auto* g : voiceGraphs())
                result.push_back ({ g->mControls[freq], g->mControls[amp], g->mControls[gate], g->mControls[prevFreq] });

            return result;
        }

        SindralAudioProcessor processor;
    };

    TEST_F (Voices, LegatoAndKeyRangeCases)
    {
        const float c4 = keyFrequency (60), e4 = keyFrequency (64), g4 = keyFrequency (67);
        // Velocity 64 becomes amp 64/127.
        const float half = 64.0f / 127.0f;

        struct Case
        {
            const char* what;
            bool legato;
            const char* range;
            std::vector<Event> events;
            std::vector<Voice> expected;
        };

        // In the expected lists, amp is velocity / 127, gate 0 marks a released voice, and
        // prevFreq is the previous note's frequency, or 0 for the first note and for each new
        // legato voice.
        const Case cases[] = {
            { "a key pressed twice starts two voices; the first closes, one release closes the second",
              false,
              "0 127",
              { on (0, 0, 60), on (0, 10, 60, 64), off (1, 5, 60) },
              { { c4, 1.0f, 0.0f, 0.0f }, { c4, half, 0.0f, c4 } } },
            { "the previous frequency is the last note's; the first note gets 0",
              false,
              "0 127",
              { on (0, 0, 69, 64), on (0, 1, 81) },
              { { 440.0f, half, 1.0f, 0.0f }, { 880.0f, 1.0f, 1.0f, 440.0f } } },
            { "a note-on with velocity 0 releases, on any channel",
              false,
              "0 127",
              { { 0, 0, 0x93, 60, 100 }, { 0, 9, 0x9F, 60, 0 } },
              { { c4, 100.0f / 127.0f, 0.0f, 0.0f } } },
            { "a release and a note-on of one key at one offset: the release goes first",
              false,
              "0 127",
              { on (0, 0, 60), on (1, 3, 60), off (1, 3, 60) },
              { { c4, 1.0f, 0.0f, 0.0f }, { c4, 1.0f, 1.0f, c4 } } },
            { "controllers 120 and 123 release every voice; 64, bend and program change do not",
              false,
              "0 127",
              { on (0, 0, 60),
                on (0, 0, 64),
                cc (0, 5, 64),
                { 0, 5, 0xE0, 0, 100 },
                { 0, 5, 0xC0, 3, 0 },
                cc (0, 6, 120),
                on (1, 0, 67),
                cc (1, 1, 123) },
              { { c4, 1.0f, 0.0f, 0.0f }, { e4, 1.0f, 0.0f, c4 }, { g4, 1.0f, 0.0f, e4 } } },
            { "a note-on of two bytes has no velocity, one of one byte no key: both release keys that hold nothing, "
              "taking nothing from the first block's events in their slots",
              false,
              "0 127",
              { on (0, 0, 60), on (0, 1, 62), { 1, 0, 0x90, 64, 0, 2 }, { 1, 1, 0x90, 0, 0, 1 } },
              { { c4, 1.0f, 1.0f, 0.0f }, { keyFrequency (62), 1.0f, 1.0f, c4 } } },
            { "keys outside the range are ignored",
              false,
              "36 60",
              { on (0, 0, 35), on (0, 0, 36), on (0, 0, 60), on (0, 0, 61), off (0, 1, 61) },
              { { keyFrequency (36), 1.0f, 1.0f, 0.0f }, { c4, 1.0f, 1.0f, keyFrequency (36) } } },
            { "a range beyond 127 still plays only MIDI keys",
              false,
              "100 300",
              { on (0, 0, 127), { 0, 1, 0x90, 200, 100 }, { 0, 2, 0x80, 200, 0 } },
              { { keyFrequency (127), 1.0f, 1.0f, 0.0f } } },
            { "legato: a second key glides, the first key's release sends nothing",
              true,
              "0 127",
              { on (0, 0, 60), on (0, 5, 64, 64), off (0, 9, 60) },
              { { e4, half, 1.0f, 0.0f } } },
            { "legato: the last key's release closes the gate after its offset",
              true,
              "0 127",
              { on (0, 0, 60), on (0, 5, 64), off (0, 9, 60), off (1, 2, 64) },
              { { e4, 1.0f, 0.0f, 0.0f } } },
            { "legato: a release and a new key at one offset glide",
              true,
              "0 127",
              { on (0, 0, 60), off (1, 10, 60), on (1, 10, 67, 64) },
              { { g4, half, 1.0f, 0.0f } } },
            { "legato: a release at 10 and a key at 11 start a new voice with previous frequency 0",
              true,
              "0 127",
              { on (0, 0, 60), off (1, 10, 60), on (1, 11, 67) },
              { { c4, 1.0f, 0.0f, 0.0f }, { g4, 1.0f, 1.0f, 0.0f } } },
            { "legato: a release at the end of a block and a key in the next start a new voice",
              true,
              "0 127",
              { on (0, 0, 60), off (0, 63, 60), on (1, 0, 64) },
              { { c4, 1.0f, 0.0f, 0.0f }, { e4, 1.0f, 1.0f, 0.0f } } },
            { "legato: all notes off with two held keys closes the voice",
              true,
              "0 127",
              { on (0, 0, 60), on (0, 1, 64), cc (0, 2, 123) },
              { { e4, 1.0f, 0.0f, 0.0f } } },
            { "legato: after all notes off a key starts a new voice",
              true,
              "0 127",
              { on (0, 0, 60), cc (0, 2, 120), on (0, 3, 64) },
              { { c4, 1.0f, 0.0f, 0.0f }, { e4, 1.0f, 1.0f, 0.0f } } },
            { "legato: keys outside the range neither glide nor release",
              true,
              "48 72",
              { on (0, 0, 60), on (0, 1, 80), off (0, 2, 80) },
              { { c4, 1.0f, 1.0f, 0.0f } } },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            // Shuts down the previous case's world so that start boots a fresh one and no voices
            // carry over.
            processor.releaseResources();
            start (c.legato, c.range);
            play (c.events);
            // The whole list is compared, so an extra or a missing voice fails as well.
            EXPECT_EQ (voices(), c.expected);
        }
    }

    TEST_F (Voices, ALegatoVoiceThatFreedItselfIsNotTakenOver)
    {
        start (true);
        play ({ on (0, 0, 60) });
        ASSERT_EQ (voiceGraphs().size(), 1u);

        {
            const juce::ScopedLock lock (processor.getServerLock());
            // Deleting the node under the server lock stands in for a voice that freed itself
            // while the table still holds it as the legato voice.
            Node_Delete (&voiceGraphs()[0]->mNode);
        }

        // The release and the next key find no voice: nothing fails, and a new voice starts.
        play ({ on (0, 1, 64), off (0, 2, 60), off (1, 2, 64), on (2, 0, 67) });
        // Key 64 finds no legato voice, so it starts a new one with prevFreq 0; key 60's release
        // finds nothing, key 64's release in block 1 closes it, and 67 starts a second new voice.
        EXPECT_EQ (voices(), (std::vector<Voice>{ { keyFrequency (64), 1.0f, 0.0f, 0.0f },
                                                  { keyFrequency (67), 1.0f, 1.0f, 0.0f } }));
        // The log shows no caught exception from looking up the deleted node.
        EXPECT_FALSE (logContains (processor, "Catching exception"));
    }

    TEST_F (Voices, ANewVoiceGetsMappedLatchedAndPresetControlsAndTheTempoBus)
    {
        start (false, "0 127",
               [] (StateBuilder& builder, juce::ValueTree& node)
               {
                   StateBuilder::mapParameter (node, "level", 3);
                   StateBuilder::mapParameter (node, "latched", 4, true);
                   // amp comes from velocity, so a preset value set on it is not applied.
                   StateBuilder::setParameter (node, "amp", 0.25); // a role: never a preset value
                   builder.setControlBus (3, 0.5);
                   builder.setControlBus (4, 0.75);
               });

        play ({ on (0, 0, 60) });
        auto graphs = voiceGraphs();
        ASSERT_EQ (graphs.size(), 1u);
        World* world = processor.getWorld();
        // A mapped control points into the world's control bus array, so the voice reads bus 3 as
        // it changes.
        EXPECT_EQ (graphs[0]->mMapControls[level], world->mControlBus + 3);
        EXPECT_EQ (graphs[0]->mMapControls[bpm], world->mControlBus + 64);
        // A latched control points at its own slot, holding the bus value copied at note-on
        // (0.75).
        EXPECT_EQ (graphs[0]->mMapControls[latched], graphs[0]->mControls + latched);
        EXPECT_FLOAT_EQ (graphs[0]->mControls[latched], 0.75f);
        // Velocity 127 gives 127/127 = 1, not the preset 0.25.
        EXPECT_EQ (graphs[0]->mControls[amp], 1.0f);

        // A latched control keeps the value it took at note-on.
        processor.getBusParameter (4)->setValueNotifyingHost (0.25f);
        play ({ on (1, 0, 62) });
        graphs = voiceGraphs();
        ASSERT_EQ (graphs.size(), 2u);
        EXPECT_FLOAT_EQ (graphs[0]->mControls[latched], 0.75f);
        EXPECT_FLOAT_EQ (graphs[1]->mControls[latched], 0.25f);
    }

    TEST_F (Voices, ALegatoTakeOverReadsTheLatchedBusAgain)
    {
        start (true, "0 127",
               [] (StateBuilder& builder, juce::ValueTree& node)
               {
                   StateBuilder::mapParameter (node, "latched", 4, true);
                   builder.setControlBus (4, 0.75);
               });

        play ({ on (0, 0, 60) });
        processor.getBusParameter (4)->setValueNotifyingHost (0.25f);
        // Key 64 takes over the held legato voice: its frequency changes, and the latched control
        // is copied from bus 4 again.
        play ({ on (0, 0, 64) });
        const auto graphs = voiceGraphs();
        ASSERT_EQ (graphs.size(), 1u);
        EXPECT_FLOAT_EQ (graphs[0]->mControls[latched], 0.25f);
        EXPECT_EQ (graphs[0]->mControls[freq], keyFrequency (64));
    }

    TEST_F (Voices, AVoiceWithoutAGateIsNeverSentOne)
    {
        start (false, "0 127",
               [] (StateBuilder&, juce::ValueTree& node)
               {
                   // Renamed, the control is an ordinary parameter and has no role.
                   node.getChildWithName (StateIds::parameters)
                       .getChild (gate)
                       .setProperty (StateIds::pName, "open", nullptr);
               });

        // Two note-ons of key 60, its release and all notes off: with no gate role, none of them
        // writes a gate, and each note-on still starts a voice of its own.
        play ({ on (0, 0, 60), on (0, 1, 60), off (0, 2, 60), cc (0, 3, 123) });
        for (const auto& v : voices())
            EXPECT_EQ (v.gate, 1.0f);
        EXPECT_EQ (voices().size(), 2u);
    }

    TEST_F (Voices, FreeingAllVoicesEndsThemAtOnceAndForgetsTheKeysAndTheLegatoVoice)
    {
        const float g4 = keyFrequency (67);

        for (const bool legato : { false, true })
        {
            SCOPED_TRACE (legato ? "legato" : "polyphonic");
            start (legato);
            play ({ on (0, 0, 60), on (0, 5, 64) });
            ASSERT_EQ (voices().size(), legato ? 1u : 2u);
            // The processor's first voice table, which belongs to this state's only notenode.
            auto* table = processor.getNodeContainer()->voices[0];

            {
                // freeAllVoices changes the world's nodes, so it runs under the server lock.
                const juce::ScopedLock lock (processor.getServerLock());
                table->freeAllVoices (processor.getWorld());
            }

            // The voices are removed at once rather than released: the group has no children left.
            EXPECT_TRUE (voices().empty());

            // Each key entry goes back to 0, meaning no node.
            for (int key = 0; key < VoiceTable::numKeys; ++key)
                EXPECT_EQ (table->nodeByKey[key], 0) << key;

            // The legato voice, the count of held keys and the pending release are all cleared.
            EXPECT_EQ (table->monoNode, 0);
            EXPECT_EQ (table->monoHeld, 0);
            EXPECT_FALSE (table->pendingRelease);

            // The next key starts a voice of its own; a polyphonic one still glides from the last note.
            play ({ on (0, 0, 67) });
            // Polyphonic: prevFreq is still key 64's frequency. Legato: a new voice starts from 0.
            const std::vector<Voice> expected{ { g4, 1.0f, 1.0f, legato ? 0.0f : keyFrequency (64) } };
            EXPECT_EQ (voices(), expected);
        }
    }

    TEST_F (Voices, TraceLinesShowEachNewVoiceAndItsSettings)
    {
        // Tracing is switched on only around start and the note, and off before the log is
        // checked.
        traceEnabled = true;
        start (false, "0 127",
               [] (StateBuilder&, juce::ValueTree& node) { StateBuilder::mapParameter (node, "level", 3); });
        play ({ on (0, 0, 69) });
        const int32_t id = voiceGraphs()[0]->mNode.mID;
        traceEnabled = false;

        // After the node ID come index=value pairs: 0=440 (freq), 1=1 (amp at velocity 127), 3=0
        // (prevFreq), with c3 for level (5) on bus 3 and c64 for bpm (4) on bus 64.
        EXPECT_TRUE (logContains (processor, "note 69 -> node " + juce::String (id) + ": 5=c3 0=440 1=1 3=0 4=c64"));
    }

    TEST_F (Voices, MoreNotesInOneServerBlockThanThePendingQueueHoldsAreDropped)
    {
        start (false);
        std::vector<Event> events;

        // 1100 notes spread over offsets 0 to 63 of a single block ((1099 × 64) / 1100 = 63), with
        // keys cycling 0 to 127, so each key repeats about nine times.
        for (int i = 0; i < 1100; ++i)
            events.push_back (on (0, (i * 64) / 1100, i % 128));

        play (events);
        const int made = (int) voiceGraphs().size();

        // The notes the server had no nodes for are one line, their count and the first, which
        // the world's non-real-time thread writes once a block wakes it.
        const auto countFailed = [&]
        {
            int failed = 0;

            for (const auto& line : processor.getLogger().getLines())
                if (line.contains (" notes dropped in one server block; the first, note ") &&
                    line.endsWith (": the server made no voice for it\n"))
                    failed += line.getIntValue();

            return failed;
        };

        // The line arrives from the non-real-time thread, so empty blocks keep running with 1 ms
        // sleeps, up to 5000 tries, until it appears.
        for (int block = 0; block < 5000 && countFailed() == 0; ++block)
        {
            runBlock ({});
            juce::Thread::sleep (1);
        }

        EXPECT_GT (countFailed(), 0);
        // The server reports no failed instance creations for the dropped notes.
        EXPECT_EQ (countLogLines (processor, "Unable to create instance"), 0);
        // Each note the queue held either made a voice or is counted in the log line; notes beyond
        // the queue's capacity count toward neither total.
        EXPECT_EQ (made + countFailed(), ServerBlockStager::maxPendingMidi);

        // The processor goes on: all notes off closes every voice it made.
        play ({ cc (0, 0, 123) });
        // All notes off reaches every voice that was made, leaving each with gate 0.
        for (const auto& v : voices())
            EXPECT_EQ (v.gate, 0.0f);
    }

} // namespace voiceTableTest
