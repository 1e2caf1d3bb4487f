#include "readControlSpecs.h"

#include <cstdlib>
#include <map>

namespace
{
    // A metadata file is a few kilobytes; anything far larger is not one and is not read.
    constexpr juce::int64 maxMetadataBytes = 4 * 1024 * 1024;

    int readDecimal (const juce::String& text)
    {
        return (int) std::strtol (text.toRawUTF8(), nullptr, 10);
    }

    // The value of "key:" inside a bracketed block: up to the next "," or, without one, the
    // next "]", trimmed; empty when the key is missing.
    juce::String findEntry (const juce::String& block, const juce::String& key)
    {
        const int keyAt = block.indexOf (key + ":");

        if (keyAt < 0)
            return {};

        const int valueAt = keyAt + key.length() + 1;
        int end = block.indexOfChar (valueAt, ',');

        if (end < 0)
            end = block.indexOfChar (valueAt, ']');

        if (end < 0)
            end = block.length();

        return block.substring (valueAt, end).trim();
    }

    std::vector<std::pair<juce::String, int>> findSymbolReferences (const juce::String& text)
    {
        std::vector<std::pair<juce::String, int>> references;
        int from = 0;

        for (;;)
        {
            const int open = text.indexOfChar (from, '\'');

            if (open < 0)
                break;

            const int close = text.indexOfChar (open + 1, '\'');

            if (close < 0)
                break;

            const int objectAt = text.indexOf (close, "o[");

            if (objectAt < 0)
                break;

            // Another quoted symbol before the reference: this one has none.
            const int nextQuote = text.indexOfChar (close + 1, '\'');

            if (nextQuote >= 0 && nextQuote < objectAt)
            {
                from = nextQuote;
                continue;
            }

            const int end = text.indexOfChar (objectAt, ']');

            if (end < 0)
                break;

            const auto symbol = text.substring (open + 1, close);

            if (symbol != "specs" && symbol != "spec")
                references.emplace_back (symbol, readDecimal (text.substring (objectAt + 2, end)));

            from = end + 1;
        }

        return references;
    }

    std::map<int, juce::String> findControlSpecRanges (const juce::String& text)
    {
        std::map<int, juce::String> ranges;
        int from = 0;

        for (;;)
        {
            const int marker = text.indexOf (from, "// ControlSpec");

            if (marker < 0)
                break;

            const int lineEnd = text.indexOfChar (marker, '\n');

            if (lineEnd < 0)
                break;

            const int lineStart = lineEnd + 1;
            int comma = text.indexOfChar (lineStart, ',');

            if (comma < 0)
                comma = text.length();

            const int objectNumber = readDecimal (text.substring (lineStart, comma).trim());
            const int open = text.indexOfChar (lineStart, '[');

            if (open < 0)
                break;

            int depth = 1, close = -1;

            for (int i = open + 1; i < text.length(); ++i)
            {
                const auto c = text[i];

                if (c == '[')
                    ++depth;
                else if (c == ']' && --depth == 0)
                {
                    close = i;
                    break;
                }
            }

            if (close < 0)
                break;

            const auto block = text.substring (open, close + 1);
            const auto minimum = findEntry (block, "minval");
            const auto maximum = findEntry (block, "maxval");
            const auto step = findEntry (block, "step");

            if (minimum.isNotEmpty() && maximum.isNotEmpty() && step.isNotEmpty())
                ranges[objectNumber] = minimum + " " + maximum + " " + step;

            from = close + 1;
        }

        return ranges;
    }

    // Empty for a file too large to be metadata.
    juce::String readSmallTextFile (const juce::File& file)
    {
        return file.getSize() > maxMetadataBytes ? juce::String() : file.loadFileAsString();
    }
} // namespace

ControlSpecList readTextArchiveSpecs (const juce::String& text)
{
    const auto references = findSymbolReferences (text);
    const auto ranges = findControlSpecRanges (text);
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

ControlSpecList readControlSpecs (const juce::File& definitionFile)
{
    const auto textArchive = definitionFile.withFileExtension ("txarcmeta");

    if (textArchive.existsAsFile())
        return readTextArchiveSpecs (readSmallTextFile (textArchive));

    const auto specFile = definitionFile.withFileExtension ("spec");

    if (specFile.existsAsFile())
        return readSpecLines (readSmallTextFile (specFile));

    return {};
}
