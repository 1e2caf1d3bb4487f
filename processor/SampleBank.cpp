#include "SampleBank.h"

#include "engine/ServerHandle.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <SC_WorldOptions.h>

#include <memory>

namespace
{
    constexpr int hashLength = 64;
    constexpr int maxBankChannels = 8;

    /** The first candidate file for @p hash that is a real file inside the bank and that
        a reader opens; null when there is none.
    */
    std::unique_ptr<juce::AudioFormatReader> openBankFile (juce::AudioFormatManager& formats, const juce::String& hash)
    {
        for (const char* extension : { ".wav", ".flac" })
        {
            const auto candidate = getBankFolder().getChildFile (hash + extension);

            if (! candidate.existsAsFile() || candidate.isSymbolicLink() || ! candidate.isAChildOf (getBankFolder()))
                continue;

            if (auto reader = std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (candidate)))
                return reader;
        }

        return nullptr;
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

    const auto reader = openBankFile (formats, hash);

    if (reader == nullptr)
    {
        scprintf ("Buffer %d: bank sample %s is not in %s\n", (int) bufferNumber, hash.toRawUTF8(),
                  getBankFolder().getFullPathName().toRawUTF8());
        return std::nullopt;
    }

    const auto channels = (int64_t) reader->numChannels;
    const auto frames = (int64_t) reader->lengthInSamples;

    if (channels < 1 || channels > maxBankChannels || frames < 1 || frames * channels > ServerHandle::maxBufferSamples)
    {
        scprintf ("Buffer %d: bank sample %s is too large\n", (int) bufferNumber, hash.toRawUTF8());
        return std::nullopt;
    }

    juce::AudioBuffer<float> samples ((int) channels, (int) frames);
    reader->read (&samples, 0, (int) frames, 0, true, true);

    BufferLoad load;
    load.bufferNumber = bufferNumber;
    load.channels = (int32_t) channels;
    load.frames = (int32_t) frames;
    load.rate = reader->sampleRate;
    load.decoded.resize ((size_t) (frames * channels));

    for (int c = 0; c < (int) channels; ++c)
    {
        const float* channel = samples.getReadPointer (c);

        for (int64_t f = 0; f < frames; ++f)
            load.decoded[(size_t) (f * channels + c)] = channel[f];
    }

    load.samples = load.decoded.data();
    return load;
}

void installBufferLoad (ServerHandle& handle, const BufferLoad& load)
{
    if (! handle.setBuffer (load.bufferNumber, load.channels, load.frames, load.samples, load.rate))
        scprintf ("Buffer %d: could not load %d frames\n", (int) load.bufferNumber, (int) load.frames);
}
