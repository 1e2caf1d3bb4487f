/*
 * Appends and copies log lines under one mutex; once more than maxLines are held, the oldest
 * linesDroppedWhenFull go before the next append.
 */
#include "SuperLogger.h"

void SuperLogger::logMessage (const juce::String& message)
{
    const std::lock_guard<std::mutex> guard (linesLock);

    if (lines.size() > maxLines)
        lines.removeRange (0, linesDroppedWhenFull);

    lines.add (message);
}

juce::StringArray SuperLogger::getLines() const
{
    const std::lock_guard<std::mutex> guard (linesLock);
    return lines;
}
