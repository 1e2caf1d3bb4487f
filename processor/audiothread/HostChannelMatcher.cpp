// The staging channels' host channels, matched again only when a channel count changes.
#include "audiothread/HostChannelMatcher.h"

void HostChannelMatcher::rematch (const juce::AudioProcessor& processor, int numBufferChannels) noexcept
{
    matchedCounts[0] = numBufferChannels;

    const auto matchBuses = [&] (bool isInput, int numBuses, int* counts, int* staging)
    {
        int first = 0;

        for (int b = 0; b < numBuses; ++b)
        {
            counts[b] = channelsOf (processor, isInput, b);

            // Only a bus's first two channels are staged: with a stereo input bus 0, a mono bus 1
            // and a two-channel buffer, staging 0 and 1 get 0 and 1, and bus 1's channel 2 lies
            // past the buffer, so -1.
            for (int channel = 0; channel < 2; ++channel)
                staging[2 * b + channel] =
                    channel < counts[b] && first + channel < numBufferChannels ? first + channel : -1;

            // Advances by the bus's full count, so a four-channel bus 0 starts bus 1 at channel 4.
            first += counts[b];
        }
    };

    matchBuses (true, numInputBuses, matchedCounts + 1, channels.inputs);
    matchBuses (false, numOutputBuses, matchedCounts + 1 + numInputBuses, channels.outputs);
}
