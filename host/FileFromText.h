#pragma once

#include <juce_core/juce_core.h>

/** Turns a path text from the command line or a job into a file, relative to the current
    directory; an empty text gives no file at all (never the current directory itself). */
juce::File fileFromText (const juce::String& text);
