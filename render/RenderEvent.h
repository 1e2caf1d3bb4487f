#pragma once

#include <cstdint>

/** One timed event of a render job: a note-off, a note-on or a parameter change. */
struct RenderEvent
{
    /** Also the second sort key: at one sample note-offs come first, parameters last. */
    enum Kind : int32_t
    {
        noteOff = 0,
        noteOn = 1,
        parameter = 2
    };

    /** Sample position in processing time. */
    int64_t at = 0;

    int32_t kind = noteOff;

    /** The MIDI key of a note, the index of a parameter. */
    int32_t index = 0;

    /** The note-on velocity as a MIDI number (0 for note-offs) or the normalised value. */
    float value = 0.0f;
};
