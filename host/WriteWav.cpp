#include "WriteWav.h"

#include "FileFromText.h"
#include "Output.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
    constexpr size_t wavStreamBufferSize = 32768;
    constexpr int wavBitsPerSample = 32; // IEEE float samples
} // namespace

void writeWav (const juce::String& path, const juce::AudioBuffer<float>& buffer, double sampleRate, int trim)
{
    const auto file = fileFromText (path);

    // A folder at the path is never removed; opening it below fails instead.
    if (! file.isDirectory())
        file.deleteFile();

    auto stream = file.createOutputStream (wavStreamBufferSize);

    if (stream == nullptr)
        fail ("cannot write " + path);

    // The writer owns the stream only when it is made.
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
        stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), wavBitsPerSample, {}, 0));

    if (writer == nullptr)
        fail ("no WAV writer for " + path);

    auto* fileStream = stream.release();

    const auto frames = buffer.getNumSamples();
    const auto first = juce::jlimit (0, frames, trim);

    // A full disk shows in the stream's status once the header and buffer are flushed.
    if (! writer->writeFromAudioSampleBuffer (buffer, first, frames - first) || ! writer->flush() ||
        fileStream->getStatus().failed())
        fail ("cannot write " + path);

    writer.reset();
}
