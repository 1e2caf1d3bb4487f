#pragma once

#include <juce_core/juce_core.h>

#include <map>

/** The text of every number in a JSON document that is too large for a double (1e999), by
    where it sits in the parsed value ("rate", "jobs[2].notes[0].at"): the parsed value holds
    such a number as an infinity, which a message would show as null, not as the job gave it.
*/
using NumberTexts = std::map<juce::String, juce::String>;

/** Finds them in @p text, parsed as @p parsed. The numbers are matched in document order, so
    a key given twice in one object may name another of them. */
NumberTexts findNonFiniteNumberTexts (const juce::String& text, const juce::var& parsed);

/** @p problem ("notes[0].at must be ..., not null") with the number's own text in place of
    the null, when @p texts knows the key under @p pathPrefix ("jobs[3]."). */
juce::String withNumberText (const juce::String& problem, const NumberTexts& texts, const juce::String& pathPrefix);
