#pragma once

#include <cstdint>

/** One MIDI event waiting for the next server block. */
struct PendingMidiEvent
{
    /** The event's bytes (channel messages have at most 3). */
    uint8_t data[4] {};

    /** Used bytes of data. */
    int32_t size = 0;

    /** Sample position inside the server block, 0 to 63. */
    int32_t offset = 0;
};
