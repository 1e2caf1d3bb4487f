#include "SampleBank.h"

#include "engine/ServerHandle.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <SC_WorldOptions.h>

#include <cmath>
#include <memory>

#include <sys/stat.h>

namespace
{
    constexpr int hashLength = 64;
    constexpr int maxBankChannels = 8;

    // The fastest rate a server runs (keldra_render's limit): a buffer's rate scale against
    // the world's rate then stays a finite float.
    constexpr double maxBufferRate = 268435440.0;

    // Without following a link: a link, a pipe (whose open blocks until a writer comes), a
    // device or a folder is no bank sample.
    bool isRegularFileItself (const juce::File& file)
    {
        struct stat info
        {
        };
        return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
    }

    struct BankFile
    {
        std::unique_ptr<juce::AudioFormatReader> reader;
        juce::File file;

        /** Why the first candidate that is there cannot be used; empty when none is there. */
        juce::String problem;
    };

    /** The first candidate file for @p hash that is a regular file inside the bank and that
        a reader opens; without one, what was wrong with the first that is there.
    */
    BankFile openBankFile (juce::AudioFormatManager& formats, const juce::String& hash)
    {
        BankFile found;

        for (const char* extension : { ".wav", ".flac" })
        {
            const auto candidate = getBankFolder().getChildFile (hash + extension);
            juce::String problem;

            if (! candidate.exists() && ! candidate.isSymbolicLink())
                continue;

            if (! isRegularFileItself (candidate))
                problem = "is not a regular file";
            else if (! candidate.isAChildOf (getBankFolder()))
                problem = "is not inside the bank";
            else if (auto reader = std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (candidate)))
                return { std::move (reader), candidate, {} };
            else
                problem = "is not audio";

            if (found.problem.isEmpty())
                found = { nullptr, candidate, problem };
        }

        return found;
    }

    // A PCM or float WAV holds its frames whole, so its bytes bound its frames exactly.
    // The bank's other format, FLAC, codes at most 65,536 frames in a frame of the stream,
    // and no such frame is shorter than 12 bytes (its header with the 16-bit block size,
    // one constant subframe and the checksum); the stream starts after the 4-byte marker and
    // the 38-byte stream information. A header that claims more than that lies, and would be
    // believed for the buffer's size.
    int64_t mostFramesHeldBy (const juce::AudioFormatReader& reader, const juce::File& file)
    {
        const int64_t fileBytes = file.getSize();

        if (reader.getFormatName() == "WAV file")
        {
            const auto frameBytes = (int64_t) reader.numChannels * (int64_t) ((reader.bitsPerSample + 7) / 8);
            return frameBytes > 0 ? fileBytes / frameBytes : 0;
        }

        constexpr int64_t flacHeaderBytes = 42;
        constexpr int64_t mostFramesPerFlacFrame = 65536;
        constexpr int64_t fewestFlacFrameBytes = 12;
        const int64_t streamBytes = juce::jmax ((int64_t) 0, fileBytes - flacHeaderBytes);
        return (streamBytes + fewestFlacFrameBytes - 1) / fewestFlacFrameBytes * mostFramesPerFlacFrame;
    }

    // Through a small planar block: the only whole copy of the sample is the server's.
    void decodeInterleaved (juce::AudioFormatReader& reader, BufferSamples& samples)
    {
        constexpr int blockFrames = 65536;
        const int channels = samples.getNumChannels();
        const int64_t frames = samples.getNumFrames();
        juce::AudioBuffer<float> block (channels, (int) juce::jmin ((int64_t) blockFrames, frames));
        float* const out = samples.getData();

        for (int64_t start = 0; start < frames; start += blockFrames)
        {
            const int n = (int) juce::jmin ((int64_t) blockFrames, frames - start);
            reader.read (&block, 0, n, start, true, true);

            for (int c = 0; c < channels; ++c)
            {
                const float* channel = block.getReadPointer (c);
                float* dest = out + start * channels + c;

                for (int f = 0; f < n; ++f)
                    dest[(int64_t) f * channels] = channel[f];
            }
        }
    }
} // namespace

juce::File getBankFolder()
{
    const char* bank = std::getenv ("KELDRA_BANK");

    if (bank != nullptr && *bank != '\0')
        return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (bank));

    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Keldra")
        .getChildFile ("bank");
}

bool isBankHash (const juce::String& text)
{
    return text.length() == hashLength && text.containsOnly ("0123456789abcdef");
}

std::optional<BufferLoad> decodeBankSample (int32_t bufferNumber, const juce::String& hash)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    const auto bankFile = openBankFile (formats, hash);
    const auto& reader = bankFile.reader;

    if (reader == nullptr)
    {
        if (bankFile.problem.isNotEmpty())
            scprintf ("Buffer %d: bank sample %s %s: %s\n", (int) bufferNumber, hash.toRawUTF8(),
                      bankFile.problem.toRawUTF8(), bankFile.file.getFullPathName().toRawUTF8());
        else
            scprintf ("Buffer %d: bank sample %s is not in %s\n", (int) bufferNumber, hash.toRawUTF8(),
                      getBankFolder().getFullPathName().toRawUTF8());

        return std::nullopt;
    }

    const auto channels = (int64_t) reader->numChannels;
    const auto frames = (int64_t) reader->lengthInSamples;

    // A FLAC whose stream information gives no length has been counted through by its
    // reader: 0 frames is a sample with none, in every format.
    if (frames == 0 && channels >= 1 && channels <= maxBankChannels)
    {
        scprintf ("Buffer %d: bank sample %s holds no frames\n", (int) bufferNumber, hash.toRawUTF8());
        return std::nullopt;
    }

    if (channels < 1 || channels > maxBankChannels || frames < 1 || frames * channels > ServerHandle::maxBufferSamples)
    {
        scprintf ("Buffer %d: bank sample %s is too large\n", (int) bufferNumber, hash.toRawUTF8());
        return std::nullopt;
    }

    if (frames > mostFramesHeldBy (*reader, bankFile.file))
    {
        scprintf ("Buffer %d: could not load %d frames\n", (int) bufferNumber, (int) frames);
        return std::nullopt;
    }

    BufferLoad load;
    load.decoded = BufferSamples ((int32_t) channels, (int32_t) frames);

    if (load.decoded.isEmpty())
    {
        scprintf ("Buffer %d: could not load %d frames\n", (int) bufferNumber, (int) frames);
        return std::nullopt;
    }

    decodeInterleaved (*reader, load.decoded);
    load.bufferNumber = bufferNumber;
    load.channels = (int32_t) channels;
    load.frames = (int32_t) frames;
    load.rate = checkedBufferRate (bufferNumber, reader->sampleRate);
    return load;
}

double checkedBufferRate (int32_t bufferNumber, double rate)
{
    if (std::isfinite (rate) && rate <= maxBufferRate)
        return rate;

    scprintf ("Buffer %d: a rate of %g is not one a server runs; the server's rate is used\n", (int) bufferNumber,
              rate);
    return 0.0;
}

void installBufferLoad (ServerHandle& handle, BufferLoad& load)
{
    const bool installed = load.samples != nullptr
                               ? handle.setBuffer (load.bufferNumber, load.channels, load.frames, load.samples, load.rate)
                               : handle.takeBuffer (load.bufferNumber, load.decoded, load.rate);

    if (! installed)
        scprintf ("Buffer %d: could not load %d frames\n", (int) load.bufferNumber, (int) load.frames);
}
