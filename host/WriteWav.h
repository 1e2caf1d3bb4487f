#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** The message for an output path that cannot be written, also an empty one. */
juce::String cannotWriteMessage (const juce::String& path);

/** Ends the program through fail when the path is empty or names something other than a
    regular file (a folder, a device), which is never replaced. */
void checkOutputPath (const juce::String& path);

/** Writes the buffer's two channels from sample `trim` on as a 32-bit float WAV file that
    replaces any regular file at the path only once it is complete; ends the program through
    fail when the file cannot be written, leaving the path as it was. */
void writeWav (const juce::String& path, const juce::AudioBuffer<float>& buffer, double sampleRate, int trim);
