// The order in which a server block hands its MIDI events to the voices.
#include "engine/PendingMidiEvent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace midiOrderTest
{
    // Builds a three-byte event from a status byte, two data bytes and a sample offset within the
    // block, so each test can state an event in one call.
    PendingMidiEvent event (uint8_t status, uint8_t data1, uint8_t data2, int offset)
    {
        PendingMidiEvent e;
        e.data[0] = status;
        e.data[1] = data1;
        e.data[2] = data2;
        e.size = 3;
        e.offset = offset;
        return e;
    }

    // Each event's key, in sorted order.
    std::vector<int> sortedKeys (std::vector<PendingMidiEvent> events)
    {
        // sortPendingMidi gets a scratch buffer as long as the input and leaves its result in the
        // input array itself, which is why the keys are read back from events and not from
        // scratch.
        std::vector<PendingMidiEvent> scratch (events.size());
        sortPendingMidi (events.data(), (int) events.size(), scratch.data());
        std::vector<int> keys;

        // The key is data[1], the note or controller number, so each test gives its events
        // distinct keys and checks their order as a list of numbers.
        for (const auto& e : events)
            keys.push_back (e.data[1]);

        return keys;
    }

    // Offsets 30, 5 and 17 sort to 5, 17, 30, which gives keys 2, 3, 1.
    TEST (MidiOrder, EventsAreOrderedByOffset)
    {
        EXPECT_EQ (sortedKeys ({ event (0x90, 1, 100, 30), event (0x90, 2, 100, 5), event (0x80, 3, 0, 17) }),
                   (std::vector<int>{ 2, 3, 1 }));
    }

    // Both events sit at offset 10, so the release goes first. In the second case 0x9F with
    // velocity 0 is a note-on on channel 16 that counts as a release, so 62 comes before 60.
    TEST (MidiOrder, AtOneOffsetReleasesComeFirst)
    {
        EXPECT_EQ (sortedKeys ({ event (0x90, 60, 100, 10), event (0x80, 61, 0, 10) }), (std::vector<int>{ 61, 60 }));
        EXPECT_EQ (sortedKeys ({ event (0x91, 60, 100, 10), event (0x9F, 62, 0, 10) }), (std::vector<int>{ 62, 60 }));
    }

    TEST (MidiOrder, EqualKindsAtOneOffsetKeepTheirArrivalOrder)
    {
        EXPECT_EQ (sortedKeys ({ event (0x90, 64, 100, 3), event (0x90, 60, 100, 3), event (0x90, 67, 100, 3) }),
                   (std::vector<int>{ 64, 60, 67 }));
        // Three releases of three forms (0x80, note-on with velocity 0, 0x8A) count as equal, so
        // their arrival order stays.
        EXPECT_EQ (sortedKeys ({ event (0x80, 64, 0, 3), event (0x90, 60, 0, 3), event (0x8A, 67, 0, 3) }),
                   (std::vector<int>{ 64, 60, 67 }));
        // Only 0x80 is a release here, because the controller, the pitch bend and the note-on with
        // velocity 9 are not, so key 5 moves to the front and the other three keep their order: 5,
        // 64, 1, 67.
        EXPECT_EQ (sortedKeys ({ event (0xB0, 64, 127, 3), event (0xE0, 1, 64, 3), event (0x90, 67, 9, 3),
                                 event (0x80, 5, 0, 3) }),
                   (std::vector<int>{ 5, 64, 1, 67 }));
    }

    TEST (MidiOrder, AFullBlockOfMixedEventsSortsAsAStableSortByOffsetAndKind)
    {
        // 1024 events over every offset, many of them sharing one: the order a comparison
        // sort keeping arrival order gives.
        std::mt19937 random (17);
        std::vector<PendingMidiEvent> events;
        const uint8_t statuses[] = { 0x90, 0x80, 0x9F, 0xB0, 0xE0 };

        // The status is drawn from five kinds and about a third of the events get velocity 0,
        // which makes the 0x90 and 0x9F ones releases. Offsets run from 0 to 63, so each offset
        // holds about sixteen events.
        for (int i = 0; i < 1024; ++i)
            events.push_back (event (statuses[random() % 5], (uint8_t) (i % 128),
                                     (uint8_t) (random() % 3 == 0 ? 0 : 90), (int) (random() % 64)));

        auto expected = events;
        std::stable_sort (expected.begin(), expected.end(),
                          [] (const PendingMidiEvent& a, const PendingMidiEvent& b)
                          {
                              if (a.offset != b.offset)
                                  return a.offset < b.offset;

                              // A release goes before a non-release, and two events of the same
                              // kind compare equal, so std::stable_sort keeps them in arrival
                              // order, the rule the earlier tests check by hand.
                              return isMidiRelease (a) && ! isMidiRelease (b);
                          });

        std::vector<PendingMidiEvent> scratch (events.size());
        sortPendingMidi (events.data(), (int) events.size(), scratch.data());

        ASSERT_EQ (events.size(), expected.size());

        for (size_t i = 0; i < events.size(); ++i)
        {
            SCOPED_TRACE (i);
            // Each sorted event is compared on its first four data bytes and its offset.
            // SCOPED_TRACE names the index where the two orders first differ.
            EXPECT_EQ (std::vector<uint8_t> (events[i].data, events[i].data + 4),
                       std::vector<uint8_t> (expected[i].data, expected[i].data + 4));
            EXPECT_EQ (events[i].offset, expected[i].offset);
        }
    }

    // classifyMidiEvent looks only at the high nibble of the status byte. 0x9n with nonzero
    // velocity is noteOn. 0x9n with velocity 0, or any 0x8n, is release. Controllers 123 and 120
    // are allNotesOff. Sustain, pitch bend, program change and poly aftertouch are ignored.
    TEST (MidiOrder, EventsAreClassifiedOnAnyChannel)
    {
        struct Case
        {
            PendingMidiEvent e;
            MidiVoiceAction action;
        };

        const Case cases[] = {
            { event (0x90, 60, 100, 0), MidiVoiceAction::noteOn },
            { event (0x9F, 60, 1, 0), MidiVoiceAction::noteOn },
            { event (0x90, 60, 0, 0), MidiVoiceAction::release },
            { event (0x83, 60, 64, 0), MidiVoiceAction::release },
            { event (0xB0, 123, 0, 0), MidiVoiceAction::allNotesOff },
            { event (0xB5, 120, 0, 0), MidiVoiceAction::allNotesOff },
            { event (0xB0, 64, 127, 0), MidiVoiceAction::ignore },
            { event (0xE0, 0, 64, 0), MidiVoiceAction::ignore },
            { event (0xC0, 5, 0, 0), MidiVoiceAction::ignore },
            { event (0xA0, 60, 10, 0), MidiVoiceAction::ignore },
        };

        // A failing case prints its status in hex and its first data byte in decimal.
        for (const auto& c : cases)
            EXPECT_EQ (classifyMidiEvent (c.e), c.action)
                << std::hex << (int) c.e.data[0] << " " << std::dec << (int) c.e.data[1];
    }

} // namespace midiOrderTest
