#include "SynthDefWatcher.h"

void SynthDefWatcher::stopWatching()
{
    stopTimer();
    seenFiles.clear();
    folder = juce::File();
}

void SynthDefWatcher::watch (const juce::String& folderText, int intervalMs)
{
    stopWatching();

    if (folderText.isEmpty())
        return;

    folder = juce::File::getCurrentWorkingDirectory().getChildFile (folderText);
    startTimer (intervalMs);
}
