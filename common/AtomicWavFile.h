#pragma once

#include "AtomicOutputFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

/** A 32-bit floating-point WAV file written in pieces of any size as they are made, that
    appears at its target only once finish() has completed it (see AtomicOutputFile).
*/
class AtomicWavFile
{
public:
    /** How opening went. */
    enum class Opened
    {
        ok,
        noFile,  // the temporary file beside the target could not be made
        noWriter // JUCE made no WAV writer for these settings
    };

    /** Makes the temporary file and writes the header of an empty file to it. */
    AtomicWavFile (const juce::File& target, double sampleRate, int numChannels, size_t streamBufferSize);

    /** Removes the temporary file unless finish() succeeded. */
    ~AtomicWavFile();

    Opened getOpened() const noexcept { return opened; }

    /** Appends @p numSamples samples of each channel; false once any write has failed. */
    bool write (const float* const* channels, int numSamples);

    /** Writes the header's final sizes, flushes the file to disk and renames it over the
        target; false (and nothing at the target changed) when any of it failed.
    */
    bool finish();

private:
    AtomicOutputFile file;
    std::unique_ptr<TemporaryFileStream> stream; // outlives the writer, for the header's last fix
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::uint64 dataBytes = 0;
    int channels = 0;
    double rate = 0.0;
    Opened opened = Opened::noFile;
    bool failed = false;
    size_t bytesSinceWriteback = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AtomicWavFile)
};
