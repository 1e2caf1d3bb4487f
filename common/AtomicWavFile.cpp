#include "AtomicWavFile.h"

#include "rf64HeaderForLongData.h"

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

    // What the writer owns and writes through: the stream itself stays with the file, so the
    // header can be put right after the writer wrote its last one.
    class StreamOfTheWriter : public juce::OutputStream
    {
    public:
        explicit StreamOfTheWriter (juce::OutputStream& target) : stream (target) {}

        void flush() override { stream.flush(); }
        juce::int64 getPosition() override { return stream.getPosition(); }
        bool setPosition (juce::int64 position) override { return stream.setPosition (position); }
        bool write (const void* data, size_t numBytes) override { return stream.write (data, numBytes); }

    private:
        juce::OutputStream& stream;
    };
} // namespace

AtomicWavFile::AtomicWavFile (const juce::File& target, double sampleRate, int numChannels, size_t streamBufferSize) :
    file (target, streamBufferSize)
{
    if (! file.isOpen())
        return;

    juce::WavAudioFormat wav;
    stream = file.releaseStream();
    auto writerStream = std::make_unique<StreamOfTheWriter> (*stream);
    writer.reset (
        wav.createWriterFor (writerStream.get(), sampleRate, (unsigned int) numChannels, bitsPerSample, {}, 0));

    if (writer == nullptr)
    {
        stream.reset();
        file.discard();
        opened = Opened::noWriter;
        return;
    }

    writerStream.release(); // the writer owns it now
    channels = numChannels;
    rate = sampleRate;
    opened = Opened::ok;
}

AtomicWavFile::~AtomicWavFile()
{
    writer.reset();
    stream.reset();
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
        dataBytes += (juce::uint64) n * (juce::uint64) numChannels * (bitsPerSample / 8);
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

    // flush() writes the header's sizes, and the writer's destructor the same header once
    // more; a header whose RIFF size would wrap is put right after that. The stream's flush
    // reaches the disk.
    bool complete = writer->flush();
    writer.reset();

    if (const auto header = rf64HeaderForLongData (dataBytes, channels, rate); ! header.isEmpty())
    {
        const auto end = stream->getPosition();
        complete = complete && stream->setPosition (0) && stream->write (header.getData(), header.getSize()) &&
                   stream->setPosition (end);
    }

    complete = complete && (stream->flush(), stream->getStatus().wasOk());
    stream.reset();

    if (! complete)
    {
        file.discard();
        return false;
    }

    return file.commit();
}
