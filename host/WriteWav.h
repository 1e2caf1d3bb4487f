#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** Writes the buffer from sample `trim` on as a 32-bit float WAV file, replacing any file at
    the path; ends the program through fail when the file cannot be written. */
void writeWav (const juce::String& path, const juce::AudioBuffer<float>& buffer, double sampleRate, int trim);
