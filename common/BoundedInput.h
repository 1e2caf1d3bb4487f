#pragma once

#include <juce_core/juce_core.h>

/** What a path names, found without opening it (opening a pipe with no writer blocks). */
enum class FileKind
{
    absent,
    regular,
    folder,
    other // a device, a pipe, a socket
};

/** The kind of what @p file names, following links. */
FileKind fileKindOf (const juce::File& file);

/** How reading a file whole ended. */
enum class ReadResult
{
    ok,
    notRegular, // absent, or not a regular file: never opened for reading
    tooLarge,   // more than the limit, counted while reading, so a growing file is caught too
    unreadable
};

/** Reads a regular file of at most @p maxBytes bytes whole into @p bytes. */
ReadResult readRegularFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& bytes);

/** Reads a regular file of at most @p maxBytes bytes as text, decoded as
    juce::File::loadFileAsString does; an empty text when it cannot.
*/
juce::String readRegularTextFile (const juce::File& file, juce::int64 maxBytes);

/** Deepest nesting of arrays and objects in JSON text, counted by a scanner that knows
    strings and their escapes; stops counting at @p limit + 1, so any text is scanned in one
    pass without recursion. Run it before juce::JSON::parse, which recurses once per level.
*/
int jsonNestingDepth (const char* text, size_t length, int limit);

/** True when @p text nests arrays and objects deeper than @p limit. */
bool isJsonNestedDeeperThan (const juce::String& text, int limit);

/** Most levels of arrays and objects a job file or request may nest: a job needs four. */
constexpr int maxJsonNesting = 100;

/** True when JSON text holds a number whose integer part has more than @p integerDigits
    significant digits, or whose exponent has more than @p exponentDigits, found by the same
    string-aware scanner. */
bool hasJsonNumberTooLong (const char* text, size_t length, int integerDigits, int exponentDigits);

/** Most significant digits of a number's integer part in JSON text: juce::JSON::parse adds
    them up in 64 bits without checking, before it sees a fraction or an exponent, and 18
    digits always fit. */
constexpr int maxJsonIntegerDigits = 18;

/** Most significant digits of a number's exponent: JUCE's reader of a double adds them up
    in an int without checking, and 9 digits always fit. */
constexpr int maxJsonExponentDigits = 9;

/** juce::JSON::parse for outside text: a void var for text nested deeper than
    maxJsonNesting, holding a number longer than those limits, or with anything but white
    space after its object or array (which juce::JSON::parse ignores). For that last, @p
    textAfter, when given, is set to where that text starts, as "line L, column C" counted
    from 1 in characters; it is left empty otherwise. */
juce::var parseBoundedJson (const juce::String& text, juce::String* textAfter = nullptr);
