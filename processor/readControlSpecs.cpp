#include "readControlSpecs.h"

#include "BoundedInput.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace
{
    // A metadata file is a few kilobytes; anything far larger is not one and is not read.
    constexpr juce::int64 maxMetadataBytes = 4 * 1024 * 1024;

    // The text is searched as its UTF-8 bytes, every search running forward from where the
    // last one stopped: the delimiters are ASCII, which no multi-byte character contains, and
    // a JUCE String indexed by position walks from its start at every step (quadratic).
    using Text = std::string_view;
    constexpr auto none = Text::npos;

    juce::String textOf (Text text, size_t from, size_t to)
    {
        return juce::String::fromUTF8 (text.data() + from, (int) (to - from));
    }

    // As strtol reads the text from @p at: it stops at the first byte that is no digit, at the
    // latest at the zero byte that ends the String the text comes from.
    int readDecimal (Text text, size_t at)
    {
        return (int) std::strtol (text.data() + at, nullptr, 10);
    }

    /** The first @p needle at or after @p from, remembered in @p found while it stays ahead:
        searches whose start only moves forward then look at each byte once.
    */
    size_t findAhead (Text text, Text needle, size_t from, size_t& found)
    {
        if (found == none || found < from)
            found = text.find (needle, from);

        return found;
    }

    // The value of "key:" inside a bracketed block: up to the next "," or, without one, the
    // next "]", trimmed; empty when the key is missing.
    juce::String findEntry (Text block, const char* key)
    {
        const auto keyAt = block.find (std::string (key) + ":");

        if (keyAt == none)
            return {};

        const auto valueAt = keyAt + std::strlen (key) + 1;
        auto end = block.find (',', valueAt);

        if (end == none)
            end = block.find (']', valueAt);

        if (end == none)
            end = block.size();

        return textOf (block, valueAt, end).trim();
    }

    std::vector<std::pair<juce::String, int>> findSymbolReferences (Text text)
    {
        std::vector<std::pair<juce::String, int>> references;
        size_t from = 0, objectAt = none;

        for (;;)
        {
            const auto open = text.find ('\'', from);

            if (open == none)
                break;

            const auto close = text.find ('\'', open + 1);

            if (close == none || findAhead (text, "o[", close, objectAt) == none)
                break;

            // Another quoted symbol before the reference: this one has none.
            const auto nextQuote = text.find ('\'', close + 1);

            if (nextQuote != none && nextQuote < objectAt)
            {
                from = nextQuote;
                continue;
            }

            const auto end = text.find (']', objectAt);

            if (end == none)
                break;

            const auto symbol = textOf (text, open + 1, close);

            if (symbol != "specs" && symbol != "spec")
                references.emplace_back (symbol, readDecimal (text, objectAt + 2));

            from = end + 1;
        }

        return references;
    }

    // The "]" that closes the "[" at @p open, counting nested brackets; none when the text
    // ends first.
    size_t findClosingBracket (Text text, size_t open)
    {
        int depth = 1;

        for (size_t i = open + 1; i < text.size(); ++i)
        {
            if (text[i] == '[')
                ++depth;
            else if (text[i] == ']' && --depth == 0)
                return i;
        }

        return none;
    }

    std::map<int, juce::String> findControlSpecRanges (Text text)
    {
        std::map<int, juce::String> ranges;
        size_t from = 0, bracket = none;

        for (;;)
        {
            const auto marker = text.find ("// ControlSpec", from);

            if (marker == none)
                break;

            const auto lineEnd = text.find ('\n', marker);

            if (lineEnd == none)
                break;

            // The object number: the next line's text up to its first ",", trimmed, read as
            // strtol reads it, which skips the same white space and stops at the ",".
            const auto lineStart = lineEnd + 1;
            const int objectNumber = readDecimal (text, lineStart);
            const auto open = findAhead (text, "[", lineStart, bracket);

            if (open == none)
                break;

            const auto close = findClosingBracket (text, open);

            if (close == none)
                break;

            const auto block = text.substr (open, close + 1 - open);
            const auto minimum = findEntry (block, "minval");
            const auto maximum = findEntry (block, "maxval");
            const auto step = findEntry (block, "step");

            if (minimum.isNotEmpty() && maximum.isNotEmpty() && step.isNotEmpty())
                ranges[objectNumber] = minimum + " " + maximum + " " + step;

            from = close + 1;
        }

        return ranges;
    }

    // The text of a metadata file; empty for one too large to be metadata or unreadable.
    // Nothing for one that is not a regular file (a pipe would wait for a writer, a device
    // might never end): it is passed over as if it were not there, with a note.
    std::optional<juce::String> readMetadataFile (const juce::File& file, juce::StringArray& notes)
    {
        juce::MemoryBlock bytes;

        switch (readRegularFile (file, maxMetadataBytes, bytes))
        {
            case ReadResult::ok: return juce::MemoryInputStream (bytes, false).readEntireStreamAsString();
            case ReadResult::notRegular:
                notes.add ("Control spec file is not a regular file: " + file.getFullPathName() + "\n");
                return std::nullopt;
            case ReadResult::tooLarge:
            case ReadResult::unreadable: return juce::String();
        }

        return juce::String();
    }
} // namespace

ControlSpecList readTextArchiveSpecs (const juce::String& text)
{
    const Text bytes (text.toRawUTF8(), text.getNumBytesAsUTF8());
    const auto references = findSymbolReferences (bytes);
    const auto ranges = findControlSpecRanges (bytes);
    ControlSpecList specs;

    for (const auto& [symbol, objectNumber] : references)
    {
        const auto range = ranges.find (objectNumber);

        if (range != ranges.end())
            specs.emplace_back (symbol, range->second);
    }

    return specs;
}

ControlSpecList readSpecLines (const juce::String& text)
{
    juce::StringArray lines;
    lines.addLines (text);
    ControlSpecList specs;

    for (auto line : lines)
    {
        line = line.trim();

        if (line.isEmpty() || line.startsWithChar ('#'))
            continue;

        juce::StringArray tokens;
        tokens.addTokens (line, " \t", "");

        if (tokens.size() >= 4)
            specs.emplace_back (tokens[0], tokens[1] + " " + tokens[2] + " " + tokens[3]);
    }

    return specs;
}

ControlSpecList readControlSpecs (const juce::File& definitionFile, juce::StringArray& notes)
{
    const auto textArchive = definitionFile.withFileExtension ("txarcmeta");

    if (textArchive.existsAsFile())
        if (const auto text = readMetadataFile (textArchive, notes))
            return readTextArchiveSpecs (*text);

    const auto specFile = definitionFile.withFileExtension ("spec");

    if (specFile.existsAsFile())
        if (const auto text = readMetadataFile (specFile, notes))
            return readSpecLines (*text);

    return {};
}
