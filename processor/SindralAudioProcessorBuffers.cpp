// The state's sample buffers, loaded on the state thread: inline samples or files of the
// sample bank.
#include "SindralAudioProcessor.h"

#include "SampleBank.h"
#include "StateIds.h"

#include <SC_WorldOptions.h>

namespace
{
    // Inline channel counts are clamped to 1 through this value: a missing count gives 1 channel,
    // 0 gives 1, and 12 gives 8.
    constexpr int maxInlineChannels = 8;
    constexpr int quotedHashLength = 80;
} // namespace

std::vector<BufferLoad> SindralAudioProcessor::prepareBuffers (const juce::ValueTree& buffers)
{
    std::vector<BufferLoad> loads;

    if (! buffers.isValid())
        return loads;

    for (const auto& entry : buffers)
    {
        const int32_t bufferNumber = entry.getProperty (StateIds::bufNum, -1);
        const double rate = entry.getProperty (StateIds::bufRate, 0.0);

        if (const auto* data = entry[StateIds::bufData].getBinaryData())
        {
            const int channels = juce::jlimit (1, maxInlineChannels, (int) entry.getProperty (StateIds::bufChannels, 1));
            // Integer division drops a trailing partial frame. For example, 36 bytes with 2
            // channels are 9 floats, which makes 4 whole frames, so the last float is not used.
            const auto wholeFrames = (int64_t) ((data->getSize() / sizeof (float)) / (size_t) channels);

            BufferLoad load;
            load.bufferNumber = bufferNumber;
            load.channels = channels;
            load.frames = (int32_t) juce::jmin (wholeFrames, ServerHandle::maxBufferSamples);
            load.rate = checkedBufferRate (bufferNumber, rate);
            // Points into the entry's own binary block rather than a separate buffer.
            load.samples = static_cast<const float*> (data->getData());
            loads.push_back (std::move (load));
            continue;
        }

        // An entry with no inline data names a bank file by hash. A bank decode that yields
        // nothing adds no load. A hash that is not a bank hash is logged, cut to 80 characters. An
        // empty hash is skipped without a message.
        const auto hash = entry[StateIds::bufSha].toString();

        if (isBankHash (hash))
        {
            if (auto load = decodeBankSample (bufferNumber, hash))
                loads.push_back (std::move (*load));
        }
        else if (hash.isNotEmpty())
        {
            scprintf ("Buffer %d: '%s' is not a sha256\n", (int) bufferNumber,
                      hash.substring (0, quotedHashLength).toRawUTF8());
        }
    }

    return loads;
}

// Installs the loads in order. This is kept apart from prepareBuffers so that decoding can happen
// before the server lock is taken, as setStateInformation does.
void SindralAudioProcessor::installBuffers (std::vector<BufferLoad>& loads)
{
    for (auto& load : loads)
        installBufferLoad (serverHandle, load);
}

void SindralAudioProcessor::loadBuffers (const juce::ValueTree& buffers)
{
    auto loads = prepareBuffers (buffers);
    installBuffers (loads);
}
