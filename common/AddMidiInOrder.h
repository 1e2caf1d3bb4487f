#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** Adds @p message at @p sample to the end of @p buffer, for a caller that adds its events in
    time order (no event of the buffer is later than @p sample), in constant time.
    juce::MidiBuffer::addEvent looks for the place from the buffer's start, so a block of n
    events at one sample took n² steps (10^5 notes at one sample: 25 s). */
void addMidiInOrder (juce::MidiBuffer& buffer, const juce::MidiMessage& message, int sample);
