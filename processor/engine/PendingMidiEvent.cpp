/*
 * Classifies the MIDI events waiting for a server block and orders them for the voice tables.
 * sortPendingMidi uses isMidiRelease to put releases ahead of other events at the same offset. It
 * sorts through a caller-given scratch array, so no heap memory is used.
 */
#include "PendingMidiEvent.h"

#include "ServerLayout.h"

#include <algorithm>

namespace
{
    constexpr uint8_t noteOffStatus = 0x80;
    constexpr uint8_t noteOnStatus = 0x90;
    constexpr uint8_t controllerStatus = 0xB0;
    constexpr uint8_t allSoundOffController = 120;
    constexpr uint8_t allNotesOffController = 123;

    uint8_t statusKind (const PendingMidiEvent& event) noexcept
    {
        // Masks off the channel nibble, so every channel maps to the same kind.
        return (uint8_t) (event.data[0] & 0xF0);
    }
} // namespace

bool isMidiRelease (const PendingMidiEvent& event) noexcept
{
    const uint8_t kind = statusKind (event);
    return kind == noteOffStatus || (kind == noteOnStatus && event.data[2] == 0);
}

MidiVoiceAction classifyMidiEvent (const PendingMidiEvent& event) noexcept
{
    if (isMidiRelease (event))
        return MidiVoiceAction::release;

    const uint8_t kind = statusKind (event);

    if (kind == noteOnStatus)
        return MidiVoiceAction::noteOn;

    if (kind == controllerStatus && (event.data[1] == allSoundOffController || event.data[1] == allNotesOffController))
        return MidiVoiceAction::allNotesOff;

    return MidiVoiceAction::ignore;
}

void sortPendingMidi (PendingMidiEvent* events, int count, PendingMidiEvent* scratch) noexcept
{
    // Two keys per offset: releases, then everything else.
    constexpr int numOffsets = ServerLayout::blockSize;
    constexpr int numKeys = 2 * numOffsets;
    // Each count goes into the slot one past its key, and the prefix sum then turns counts into
    // start positions. For example, a release at offset 5 has key 10 and a note-on at offset 5 has
    // key 11, so the release lands first.
    int starts[numKeys + 1]{};

    const auto keyOf = [] (const PendingMidiEvent& event) noexcept
    {
        // Offsets outside the block are clamped to its first or last sample.
        const int offset = std::clamp (event.offset, 0, numOffsets - 1);
        return 2 * offset + (isMidiRelease (event) ? 0 : 1);
    };

    for (int i = 0; i < count; ++i)
        ++starts[keyOf (events[i]) + 1];

    for (int key = 0; key < numKeys; ++key)
        starts[key + 1] += starts[key];

    // Events are placed in input order and each start advances as it is used, so equal keys keep
    // their arrival order.
    for (int i = 0; i < count; ++i)
        scratch[starts[keyOf (events[i])]++] = events[i];

    std::copy (scratch, scratch + count, events);
}
