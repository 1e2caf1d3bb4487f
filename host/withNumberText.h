#pragma once

#include <juce_core/juce_core.h>

/** @p problem ("notes[0].at must be ..., not null") with the number's own text in place of
    the null, when the JSON text @p source holds a number at that key under @p pathPrefix
    ("jobs[3]."): the parsed value holds a number too large for a double (1e999) as an
    infinity, which a message would show as null, not as the job gave it. */
juce::String withNumberText (const juce::String& problem, const juce::String& source, const juce::String& pathPrefix);
