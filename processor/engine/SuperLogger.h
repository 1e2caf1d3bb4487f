#pragma once

#include <juce_core/juce_core.h>

#include <mutex>

/** The processor's in-memory log: the recent lines, oldest first.

    Lines arrive from the audio thread, the server's threads and the host's thread at
    once, so appends and trims happen under one lock.
*/
class SuperLogger : public juce::Logger
{
public:
    SuperLogger() = default;
    ~SuperLogger() override = default;

    /** Records one line; drops the oldest 2048 first once more than 4096 are held. */
    void logMessage (const juce::String& message) override;

    /** A copy of the recorded lines, oldest first. */
    juce::StringArray getLines() const;

    static constexpr int maxLines = 4096;
    static constexpr int linesDroppedWhenFull = 2048;

private:
    mutable std::mutex linesLock;
    juce::StringArray lines;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SuperLogger)
};
