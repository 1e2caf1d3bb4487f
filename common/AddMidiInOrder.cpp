#include "AddMidiInOrder.h"

#include <cstring>

namespace
{
    constexpr int maxShortMessageBytes = 3;

    /** Writes one event in the form juce::MidiBuffer keeps it: the sample (int32), the size
        (uint16), the bytes. */
    void appendEvent (juce::Array<juce::uint8>& data, const juce::uint8* bytes, int size, int sample)
    {
        const auto at = data.size();
        data.insertMultiple (at, 0, (int) (sizeof (juce::int32) + sizeof (juce::uint16)) + size);
        auto* d = data.begin() + at;
        juce::writeUnaligned<juce::int32> (d, sample);
        d += sizeof (juce::int32);
        juce::writeUnaligned<juce::uint16> (d, (juce::uint16) size);
        d += sizeof (juce::uint16);
        std::memcpy (d, bytes, (size_t) size);
    }

    /** True when this JUCE keeps its events as appendEvent writes them: the buffer's raw data
        is public but its form is JUCE's own, so it is checked once against addEvent. */
    bool layoutIsKnown()
    {
        static const bool known = []
        {
            const juce::uint8 first[] = { 0x90, 60, 100 };
            const juce::uint8 second[] = { 0x80, 60, 0 };
            juce::MidiBuffer joined, appended;
            joined.addEvent (first, 3, 7);
            joined.addEvent (second, 3, 7);
            appendEvent (appended.data, first, 3, 7);
            appendEvent (appended.data, second, 3, 7);
            return joined.data == appended.data;
        }();

        return known;
    }
} // namespace

void addMidiInOrder (juce::MidiBuffer& buffer, const juce::MidiMessage& message, int sample)
{
    const auto size = message.getRawDataSize();

    if (size < 1 || size > maxShortMessageBytes || message.isSysEx() || ! layoutIsKnown())
    {
        buffer.addEvent (message, sample);
        return;
    }

    appendEvent (buffer.data, message.getRawData(), size, sample);
}
