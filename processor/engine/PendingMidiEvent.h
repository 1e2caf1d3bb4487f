#pragma once

#include <cstdint>

/** One MIDI event waiting for the next server block. */
struct PendingMidiEvent
{
    /** The event's bytes (channel messages have at most 3). */
    uint8_t data[4]{};

    /** Used bytes of data. */
    int32_t size = 0;

    /** Sample position inside the server block, 0 to 63. */
    int32_t offset = 0;
};

/** What a pending event asks of the voice tables; the channel does not matter. */
enum class MidiVoiceAction
{
    ignore,
    noteOn,
    release,
    allNotesOff
};

/** A note-off, or a note-on with velocity 0. */
bool isMidiRelease (const PendingMidiEvent& event) noexcept;

/** Classifies an event as JUCE's MidiMessage would for the voice tables: note-on with a
    velocity above 0, release, controller 120 or 123, or nothing.
*/
MidiVoiceAction classifyMidiEvent (const PendingMidiEvent& event) noexcept;

/** Orders events by offset (0 to 63), releases first among equal offsets, keeping arrival
    order otherwise (a stable sort). A counting sort through @p scratch, which holds at least
    @p count events: nothing is taken from the heap, as the audio thread requires.
*/
void sortPendingMidi (PendingMidiEvent* events, int count, PendingMidiEvent* scratch) noexcept;
