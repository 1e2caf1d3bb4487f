#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** The play head of an offline render: always playing, in 4/4, at a fixed tempo, at the
    sample position the runner sets before each block.
*/
class OfflinePlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        const double seconds = (double) timeInSamples / sampleRate;
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setTimeInSamples (timeInSamples);
        info.setTimeInSeconds (seconds);
        info.setPpqPosition (seconds * bpm / 60.0);
        info.setBpm (bpm);
        info.setIsPlaying (isPlaying);
        return info;
    }

    /** The sample position of the next block's first sample. */
    int64_t timeInSamples = 0;

    /** Tempo in beats per minute. */
    double bpm = 120.0;

    /** The render's sample rate. */
    double sampleRate = 48000.0;

    /** Set at construction and never cleared. */
    bool isPlaying = true;
};
