#pragma once

#include "AtomicWavFile.h"

#include <juce_audio_basics/juce_audio_basics.h>

/** The message for an output path that cannot be written, also an empty one. */
juce::String cannotWriteMessage (const juce::String& path);

/** True when an output can be written at @p file: not empty, no folder, no device (which is
    never replaced), and in a folder that exists. */
bool canBeWritten (const juce::File& file);

/** Ends the program through fail when the path cannot be written (canBeWritten). */
void checkOutputPath (const juce::String& path);

/** A job's 32-bit float WAV file, written block by block while the job renders, so that no
    job holds its whole output in memory: a job of any length up to the largest frames needs
    only its blocks. It replaces any regular file at the path only once it is complete; every
    failure ends the program through fail and leaves the path as it was.
*/
class JobWavFile
{
public:
    /** Opens the temporary file beside the path; frames below @p trim are left out. */
    JobWavFile (const juce::String& path, double sampleRate, int frames, int trim);

    /** Appends output frames [start, start + n) from channels 0 and 1 of @p block. */
    void write (const juce::AudioBuffer<float>& block, int start, int n);

    /** Completes the file and renames it over the path. */
    void finish();

private:
    juce::String path;
    int first; // the first frame kept
    AtomicWavFile wav;

    JUCE_DECLARE_NON_COPYABLE (JobWavFile)
};
