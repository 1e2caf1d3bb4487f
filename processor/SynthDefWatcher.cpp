#include "SynthDefWatcher.h"

void SynthDefWatcher::stopWatching()
{
    stopTimer();
    seenFiles.clear();
    folder = juce::File();
}
