#pragma once

#include <juce_core/juce_core.h>

/** The text of the number at @p path in JSON text, exactly as the text holds it ("1e999",
    "- 5e400"), or an empty text when no number is there. @p path names keys and array
    indices as JsonFields' messages do: "bpm", "notes[3].vel". When a key appears twice in an
    object the last one counts, as with juce::JSON::parse.

    A value that juce::JSON::parse read as an infinity has no text of its own any more; a
    message quotes this instead. Meant for text that juce::JSON::parse has read (nesting
    beyond maxJsonNesting is not looked into).
*/
juce::String findJsonNumberText (const juce::String& json, const juce::String& path);
