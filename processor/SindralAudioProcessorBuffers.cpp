// The state's sample buffers: inline samples or files of the sample bank.
#include "SindralAudioProcessor.h"

#include "SampleBank.h"
#include "StateIds.h"

#include <SC_WorldOptions.h>

namespace
{
    constexpr int maxInlineChannels = 8;
    constexpr int quotedHashLength = 80;
} // namespace

void SindralAudioProcessor::loadBuffers (const juce::ValueTree& buffers)
{
    if (! buffers.isValid())
        return;

    for (const auto& entry : buffers)
    {
        const int32_t bufferNumber = entry.getProperty (StateIds::bufNum, -1);
        const double rate = entry.getProperty (StateIds::bufRate, 0.0);

        if (const auto* data = entry[StateIds::bufData].getBinaryData())
        {
            const int channels = juce::jlimit (1, maxInlineChannels, (int) entry.getProperty (StateIds::bufChannels, 1));
            const auto wholeFrames = (int64_t) ((data->getSize() / sizeof (float)) / (size_t) channels);
            const auto frames = (int32_t) juce::jmin (wholeFrames, ServerHandle::maxBufferSamples);
            const auto* samples = static_cast<const float*> (data->getData());

            if (! serverHandle.setBuffer (bufferNumber, channels, frames, samples, rate))
                scprintf ("Buffer %d: could not load %d frames\n", (int) bufferNumber, (int) frames);

            continue;
        }

        const auto hash = entry[StateIds::bufSha].toString();

        if (isBankHash (hash))
            loadBankSample (serverHandle, bufferNumber, hash);
        else if (hash.isNotEmpty())
            scprintf ("Buffer %d: '%s' is not a sha256\n", (int) bufferNumber,
                      hash.substring (0, quotedHashLength).toRawUTF8());
    }
}
