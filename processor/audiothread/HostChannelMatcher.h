#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "audiothread/ServerBlockStager.h"

//==============================================================================
/** Matches the staging channels to the channels of the host's buffer, at the start of
    every processBlock, on the audio thread.

    Staging channels 2b and 2b + 1 stand for the first two channels of bus b of their
    direction; a bus's channels start after those of the buses before it, as JUCE's
    getChannelIndexInProcessBlockBuffer counts them. The match depends only on the channel
    counts of those buses and of the buffer, so it is worked out again only when one of
    them differs from the call before.
*/
class HostChannelMatcher
{
public:
    using HostChannels = ServerBlockStager::HostChannels;

    static constexpr int numInputBuses = ServerBlockStager::numStagedInputs / 2;
    static constexpr int numOutputBuses = ServerBlockStager::numStagingChannels / 2;

    /** The host channel of each staging channel of @p processor for a buffer of
        @p numBufferChannels channels, -1 where the bus is missing or disabled (no
        channels) or has fewer channels, or the buffer lacks the channel. The result stays
        valid until the next call.
    */
    const HostChannels& match (const juce::AudioProcessor& processor, int numBufferChannels) noexcept
    {
        int differs = numBufferChannels ^ matchedCounts[0];

        for (int b = 0; b < numInputBuses; ++b)
            differs |= channelsOf (processor, true, b) ^ matchedCounts[1 + b];

        for (int b = 0; b < numOutputBuses; ++b)
            differs |= channelsOf (processor, false, b) ^ matchedCounts[1 + numInputBuses + b];

        if (differs != 0)
            rematch (processor, numBufferChannels);

        return channels;
    }

private:
    static int channelsOf (const juce::AudioProcessor& processor, bool isInput, int busIndex) noexcept
    {
        const auto* bus = processor.getBus (isInput, busIndex);
        return bus != nullptr ? bus->getNumberOfChannels() : 0;
    }

    /** Works the match out and remembers the counts it was worked out for. */
    void rematch (const juce::AudioProcessor& processor, int numBufferChannels) noexcept;

    // The counts the match was worked out for: the buffer's, then the buses', inputs first.
    // No buffer has -1 channels, so the first call works it out.
    int matchedCounts[1 + numInputBuses + numOutputBuses]{ -1 };
    HostChannels channels{};
};
