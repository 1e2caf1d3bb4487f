#include "WriteWav.h"

#include "AtomicWavFile.h"
#include "FileFromText.h"
#include "Output.h"

namespace
{
    constexpr size_t wavStreamBufferSize = 32768;
} // namespace

juce::String cannotWriteMessage (const juce::String& path)
{
    return path.isEmpty() ? juce::String ("cannot write \"\": the out path is empty") : "cannot write " + path;
}

void checkOutputPath (const juce::String& path)
{
    if (AtomicOutputFile::findTargetProblem (fileFromText (path)).isNotEmpty())
        fail (cannotWriteMessage (path));
}

void writeWav (const juce::String& path, const juce::AudioBuffer<float>& buffer, double sampleRate, int trim)
{
    // The file is written beside the path and renamed over it when complete: a failure here,
    // or in another worker, leaves whatever was at the path as it was.
    checkOutputPath (path);
    AtomicWavFile wav (fileFromText (path), sampleRate, buffer.getNumChannels(), wavStreamBufferSize);

    if (wav.getOpened() == AtomicWavFile::Opened::noFile)
        fail (cannotWriteMessage (path));

    if (wav.getOpened() == AtomicWavFile::Opened::noWriter)
        fail ("no WAV writer for " + path);

    const auto frames = buffer.getNumSamples();
    const auto first = juce::jlimit (0, frames, trim);
    const float* channels[] = { buffer.getReadPointer (0, first), buffer.getReadPointer (1, first), nullptr };

    if ((frames > first && ! wav.write (channels, frames - first)) || ! wav.finish())
        fail (cannotWriteMessage (path));
}
