/*
 * Recovers the written text of JSON numbers that parse as no finite double, so that a problem
 * message can show "1e999" where it would show null. nonFiniteLiterals scans the raw text and
 * lists such literals in document order; collect walks the parsed value and pairs each non-finite
 * double with the next literal, keyed by its path such as "jobs[2].notes[0].at". withNumberText
 * then looks a problem's first word up under a prefix and swaps its closing null for the stored
 * text. The pairing holds only while the parsed value keeps its values in document order.
 */
#include "NumberTexts.h"

#include <cmath>
#include <vector>

namespace
{
    /** The number literals of JSON text that read as no finite double, in order, found by a
        scanner that skips strings and their escapes. */
    std::vector<juce::String> nonFiniteLiterals (const juce::String& text)
    {
        std::vector<juce::String> literals;
        auto p = text.getCharPointer();
        bool inString = false;

        while (! p.isEmpty())
        {
            const auto c = *p;

            if (inString)
            {
                // A backslash also skips the escaped character, so an escaped quote does not end
                // the string; a backslash as the last character ends the scan.
                if (c == '\\')
                {
                    ++p;

                    if (p.isEmpty())
                        break;
                }
                else if (c == '"')
                {
                    inString = false;
                }

                ++p;
                continue;
            }

            if (c == '"')
            {
                inString = true;
                ++p;
                continue;
            }

            if (c == '-' || juce::CharacterFunctions::isDigit (c))
            {
                const auto start = p;

                // The literal runs over every character a JSON number may hold: "1e999" reads as
                // infinity and is kept, "-2.5" is finite and dropped.
                while (! p.isEmpty() && (juce::CharacterFunctions::isDigit (*p) || *p == '-' || *p == '+' ||
                                         *p == '.' || *p == 'e' || *p == 'E'))
                    ++p;

                const juce::String literal (start, p);

                if (! std::isfinite (literal.getDoubleValue()))
                    literals.push_back (literal);

                // p is already past the literal, so no further step.
                continue;
            }

            ++p;
        }

        return literals;
    }

    void collect (const juce::var& value, const juce::String& path, const std::vector<juce::String>& literals,
                  size_t& next, NumberTexts& texts)
    {
        // Once every literal is paired, the rest of the value is not walked.
        if (next >= literals.size())
            return;

        if (value.isDouble() && ! std::isfinite ((double) value))
        {
            texts[path] = literals[next++];
        }
        else if (const auto* items = value.getArray())
        {
            for (int i = 0; i < items->size(); ++i)
                collect ((*items)[i], path + "[" + juce::String (i) + "]", literals, next, texts);
        }
        else if (auto* object = value.getDynamicObject())
        {
            for (const auto& property : object->getProperties())
                collect (property.value, (path.isEmpty() ? "" : path + ".") + property.name.toString(), literals, next,
                         texts);
        }
    }
} // namespace

NumberTexts findNonFiniteNumberTexts (const juce::String& text, const juce::var& parsed)
{
    NumberTexts texts;
    const auto literals = nonFiniteLiterals (text);
    size_t next = 0;

    // Parsed JSON nests at most maxJsonNesting levels, so the recursion is bounded.
    if (! literals.empty())
        collect (parsed, {}, literals, next, texts);

    return texts;
}

juce::String withNumberText (const juce::String& problem, const NumberTexts& texts, const juce::String& pathPrefix)
{
    const juce::String shownAsNull = ", not null";

    // Only a message ending in ", not null" shows a number as null.
    if (texts.empty() || ! problem.endsWith (shownAsNull))
        return problem;

    // The key is the message's first word: "notes[0].at must be ..., not null" with prefix
    // "jobs[3]." looks up "jobs[3].notes[0].at".
    const auto found = texts.find (pathPrefix + problem.upToFirstOccurrenceOf (" ", false, false));

    if (found == texts.end())
        return problem;

    // Dropping four characters removes "null" and keeps ", not ", giving ", not 1e999".
    return problem.dropLastCharacters (4) + found->second;
}
