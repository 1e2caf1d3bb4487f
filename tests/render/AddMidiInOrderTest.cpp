// A block's MIDI filled in time order writes JUCE's own layout: it reads back exactly as the
// same events added one by one with MidiBuffer::addEvent.
#include "AddMidiInOrder.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace addMidiInOrderTest
{
    using Event = std::tuple<int, std::vector<juce::uint8>>;

    std::vector<Event> eventsOf (const juce::MidiBuffer& buffer)
    {
        std::vector<Event> events;

        for (const auto metadata : buffer)
            events.emplace_back (metadata.samplePosition,
                                 std::vector<juce::uint8> (metadata.data, metadata.data + metadata.numBytes));

        return events;
    }

    TEST (AddMidiInOrder, ReadsBackAsTheSameEventsAddedOneByOne)
    {
        // Equal samples keep their order; a two-byte message and a SysEx message are events too.
        const juce::uint8 sysEx[] = { 0x7d, 1, 2, 3 };
        const std::vector<std::pair<juce::MidiMessage, int>> added = {
            { juce::MidiMessage (0x90, 60, 100), 0 },   { juce::MidiMessage (0x80, 60, 0), 0 },
            { juce::MidiMessage (0x90, 61, 1), 5 },     { juce::MidiMessage (0x90, 62, 2), 5 },
            { juce::MidiMessage (0xc0, 5), 5 },         { juce::MidiMessage::createSysExMessage (sysEx, 4), 6 },
            { juce::MidiMessage (0x90, 127, 127), 63 }, { juce::MidiMessage (0x80, 61, 0), 63 },
        };

        juce::MidiBuffer expected, filled;

        for (const auto& [message, sample] : added)
        {
            expected.addEvent (message, sample);
            addMidiInOrder (filled, message, sample);
        }

        EXPECT_EQ (eventsOf (filled), eventsOf (expected));
        EXPECT_EQ (filled.data, expected.data);
    }

} // namespace addMidiInOrderTest
