#include "PendingMidiEvent.h"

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

void sortPendingMidi (PendingMidiEvent* events, int count)
{
    std::stable_sort (events, events + count,
                      [] (const PendingMidiEvent& a, const PendingMidiEvent& b)
                      {
                          if (a.offset != b.offset)
                              return a.offset < b.offset;

                          return isMidiRelease (a) && ! isMidiRelease (b);
                      });
}
