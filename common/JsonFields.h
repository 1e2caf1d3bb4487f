#pragma once

#include <juce_core/juce_core.h>

/** Reads the values of one JSON object by key for a job file: a value of the wrong type or out
    of its range is refused with a message that names the key and the value given, never
    converted to something else (text to 0, true to 1, an array to "[Array]"). The first
    problem met is kept; the fallback is returned for every refused value.
*/
class JsonFields
{
public:
    /** @p prefix goes before every key in the messages ("notes[3]." for a note). With the
        JSON text the object was read from, @p sourceText, a number too large for a double
        is shown as that text holds it ("1e999") instead of as JSON's null.
    */
    JsonFields (const juce::var& objectToRead, juce::String prefix = {}, juce::String sourceText = {});

    bool has (const char* key) const { return object.hasProperty (key); }

    /** A JSON number from @p min to @p max, @p fallback when the key is missing. Out of range
        it is refused with @p rule ("must be ...") or, without one, "must be from min to max".
    */
    double number (const char* key, double fallback, double min, double max, const juce::String& rule = {});

    /** A number truncated toward zero to an int from @p min to @p max. */
    int integer (const char* key, int fallback, int min, int max, const juce::String& rule = {});

    /** A JSON string, @p fallback when the key is missing. */
    juce::String text (const char* key, const juce::String& fallback = {});

    /** Records "<prefix><key> <rule>, not <value>" unless a problem is already kept. */
    void refuse (const char* key, const juce::String& rule);

    /** The value as JSON text, as a message shows it. */
    static juce::String show (const juce::var& value);

    /** The first problem met, or an empty text. */
    juce::String problem;

private:
    juce::var object; // a copy: a var shares its data, and the caller may pass a temporary
    juce::String prefix;
    juce::String source;
};
