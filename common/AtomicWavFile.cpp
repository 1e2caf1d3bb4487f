#include "AtomicWavFile.h"

#include <algorithm>

namespace
{
    constexpr int bitsPerSample = 32; // IEEE float samples

    // How much is written between two requests for a background sync: the file is made
    // durable while the rest is rendered, and the flush at the end only waits for the last
    // of it.
    constexpr size_t writebackIntervalBytes = 1u << 20;

    constexpr int maxFramesPerWrite = 1 << 16;
    constexpr int maxChannels = 8; // both programs write two
} // namespace

AtomicWavFile::AtomicWavFile (const juce::File& target, double sampleRate, int numChannels, size_t streamBufferSize) :
    file (target, streamBufferSize)
{
    if (! file.isOpen())
        return;

    juce::WavAudioFormat wav;
    auto fileStream = file.releaseStream();
    writer.reset (wav.createWriterFor (fileStream.get(), sampleRate, (unsigned int) numChannels, bitsPerSample, {}, 0));

    if (writer == nullptr)
    {
        fileStream.reset();
        file.discard();
        opened = Opened::noWriter;
        return;
    }

    stream = fileStream.release(); // the writer owns it now
    opened = Opened::ok;
}

AtomicWavFile::~AtomicWavFile()
{
    writer.reset();
    file.discard();
}

bool AtomicWavFile::write (const float* const* channels, int numSamples)
{
    if (writer == nullptr || failed)
        return false;

    const auto numChannels = (int) writer->getNumChannels();
    const float* piece[maxChannels + 1] = {};

    if (numChannels > maxChannels)
        return false;

    // In pieces: the writer hands each call to the system as one write, and Linux writes at
    // most 0x7ffff000 bytes at a time, 268,434,944 stereo frames.
    for (int done = 0, n = 0; done < numSamples && ! failed; done += n)
    {
        n = std::min (maxFramesPerWrite, numSamples - done);

        for (int c = 0; c < numChannels; ++c)
            piece[c] = channels[c] + done;

        // A full disk shows in the stream's status once its buffer is written out.
        failed = ! writer->writeFromFloatArrays (piece, numChannels, n) || stream->getStatus().failed();
        bytesSinceWriteback += (size_t) n * (size_t) numChannels * (bitsPerSample / 8);

        if (bytesSinceWriteback >= writebackIntervalBytes)
        {
            file.startWriteback();
            bytesSinceWriteback = 0;
        }
    }

    return ! failed;
}

bool AtomicWavFile::finish()
{
    if (writer == nullptr || failed)
        return false;

    // flush() writes the header's sizes; the stream's flush reaches the disk. The writer's
    // destructor writes the same header once more and closes the file.
    const bool complete = writer->flush() && (stream->flush(), stream->getStatus().wasOk());
    writer.reset();
    stream = nullptr;

    if (! complete)
    {
        file.discard();
        return false;
    }

    return file.commit();
}
