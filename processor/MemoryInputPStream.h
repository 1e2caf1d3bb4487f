#pragma once

#include <juce_core/juce_core.h>

/** A memory stream over synth definition bytes (not copied) that also reads the
    definitions' length-prefixed strings.
*/
class MemoryInputPStream : public juce::MemoryInputStream
{
public:
    MemoryInputPStream (const void* data, size_t size) : juce::MemoryInputStream (data, size, false) {}

    /** Reads a length byte L, then up to L bytes as characters (stopping early at a zero
        byte and at the end of the data), and moves past all L bytes, at most to the end.
    */
    juce::String readPString()
    {
        const int length = (int) (uint8_t) readByte();
        juce::String text;
        const auto* bytes = static_cast<const uint8_t*> (getData());
        const auto start = getPosition();
        const auto available = juce::jmin ((juce::int64) length, getTotalLength() - start);

        for (juce::int64 i = 0; i < available && bytes[start + i] != 0; ++i)
            text += (juce::juce_wchar) bytes[start + i];

        setPosition (start + available);
        return text;
    }
};
