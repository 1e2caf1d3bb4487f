#pragma once

#include <juce_events/juce_events.h>

class SindralAudioProcessor;

/** Polls the state's synth-definition folder once a second while automatic reloading is on. */
class SynthDefWatcher : public juce::Timer
{
public:
    explicit SynthDefWatcher (SindralAudioProcessor& ownerToUse) : owner (ownerToUse) {}
    ~SynthDefWatcher() override { stopTimer(); }

    /** Stops the timer, forgets every file seen and empties the folder. */
    void stopWatching();

    /** Starts over on @p folderText: stops, forgets every file seen, takes the folder and,
        when the text is not empty, polls it every @p intervalMs.
    */
    void watch (const juce::String& folderText, int intervalMs);

    /** The watched folder; empty while none is watched. */
    const juce::File& getFolder() const noexcept { return folder; }

    void timerCallback() override {}

private:
    SindralAudioProcessor& owner;
    juce::File folder;
    juce::HashMap<juce::String, juce::Time> seenFiles;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SynthDefWatcher)
};
