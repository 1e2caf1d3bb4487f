/*
 * Finds the text of a number inside JSON text by a path of keys and indices. stepsOf splits the
 * path into steps. Walker then reads the text the way juce::JSON::parse does, passing down with
 * each value whether it still lies on the path. It keeps the text of each number reached at the
 * full path depth, so a later duplicate key replaces an earlier one. Text the walker cannot follow
 * sets stopped, which ends every loop and keeps what was found.
 */
#include "findJsonNumberText.h"

#include "BoundedInput.h"

#include <vector>

namespace
{
    /** One step of a path: a key of an object, or an index of an array. */
    struct Step
    {
        juce::String key;
        int index = -1; // -1 for a key
    };

    // "notes[3].vel" gives the steps notes, index 3, vel. Dots only separate steps, and "[]" or a
    // "[" with no closing "]" still gives an index step, 0 when no digits follow.
    std::vector<Step> stepsOf (const juce::String& path)
    {
        std::vector<Step> steps;
        auto p = path.getCharPointer();

        while (! p.isEmpty())
        {
            if (*p == '[')
            {
                ++p;
                int index = 0;

                while (juce::CharacterFunctions::isDigit (*p))
                    index = index * 10 + (int) (p.getAndAdvance() - '0');

                if (*p == ']')
                    ++p;

                steps.push_back ({ {}, index });
            }
            else if (*p == '.')
            {
                ++p;
            }
            else
            {
                const auto start = p;

                while (! p.isEmpty() && *p != '.' && *p != '[')
                    ++p;

                steps.push_back ({ juce::String (start, p), -1 });
            }
        }

        return steps;
    }

    /** Walks the text as juce::JSON::parse does, keeping the text of the last number found
        at the path. Stops quietly where the text is not what the parser takes. */
    class Walker
    {
    public:
        Walker (const juce::String& json, std::vector<Step> pathSteps) :
            p (json.getCharPointer()), steps (std::move (pathSteps))
        {
        }

        juce::String find()
        {
            value (0, true);
            return found;
        }

    private:
        juce::CharPointer_UTF8 p;
        std::vector<Step> steps;
        juce::String found;
        // Once set, every loop sees it and the walk unwinds without reading further.
        bool stopped = false;

        void skipWhitespace()
        {
            while (juce::CharacterFunctions::isWhitespace (*p))
                ++p;
        }

        bool matchIf (juce::juce_wchar c)
        {
            if (*p != c)
                return false;

            ++p;
            return true;
        }

        /** Reads a string up to @p quote with the parser's escapes; the opening quote is read. */
        juce::String string (juce::juce_wchar quote)
        {
            juce::String text;

            for (;;)
            {
                // A string with no closing quote stops the walk.
                if (p.isEmpty())
                {
                    stopped = true;
                    return text;
                }

                auto c = p.getAndAdvance();

                if (c == quote)
                    return text;

                // An unknown escape keeps the escaped character itself, so \" gives a quote. A
                // backslash at the very end of the text is kept as it stands.
                if (c == '\\' && ! p.isEmpty())
                {
                    c = p.getAndAdvance();

                    switch (c)
                    {
                        case 'a':
                            c = '\a';
                            break;
                        case 'b':
                            c = '\b';
                            break;
                        case 'f':
                            c = '\f';
                            break;
                        case 'n':
                            c = '\n';
                            break;
                        case 'r':
                            c = '\r';
                            break;
                        case 't':
                            c = '\t';
                            break;
                        case 'u':
                        {
                            c = 0;

                            for (int i = 0; i < 4 && ! p.isEmpty(); ++i)
                                c = (c << 4) + (juce::juce_wchar) juce::jmax (
                                                   0, juce::CharacterFunctions::getHexDigitValue (p.getAndAdvance()));

                            break;
                        }
                        default:
                            break;
                    }
                }

                text += juce::String::charToString (c);
            }
        }

        void value (size_t depth, bool onPath)
        {
            skipWhitespace();

            // depth counts the containers entered, so the top value is at depth 0; nesting deeper
            // than maxJsonNesting stops the walk instead of recursing further.
            if (stopped || depth > (size_t) maxJsonNesting || p.isEmpty())
            {
                stopped = true;
                return;
            }

            const auto start = p;
            const auto c = p.getAndAdvance();

            // start is taken before the first character is read, so a number's text keeps its
            // leading minus sign or digit.
            if (c == '{')
                object (depth, onPath);
            else if (c == '[')
                array (depth, onPath);
            else if (c == '"' || c == '\'')
                string (c);
            else if (c == '-' || juce::CharacterFunctions::isDigit (c))
                number (start, onPath && depth == steps.size());
            else if (juce::CharacterFunctions::isLetter (c))
                while (juce::CharacterFunctions::isLetter (*p))
                    ++p;
            else
                stopped = true;
        }

        void number (juce::CharPointer_UTF8 start, bool wanted)
        {
            skipWhitespace(); // the parser takes "- 1"

            // The text runs over every digit, dot, exponent letter and sign, so "- 5e400" is taken
            // whole, from its minus sign on.
            while (juce::CharacterFunctions::isDigit (*p) || *p == '.' || *p == 'e' || *p == 'E' || *p == '+' ||
                   *p == '-')
                ++p;

            if (wanted)
                found = juce::String (start, p);
        }

        void object (size_t depth, bool onPath)
        {
            while (! stopped)
            {
                skipWhitespace();

                // A closing brace, or a key not opened by a double quote, ends the object here.
                if (matchIf ('}') || ! matchIf ('"'))
                    return;

                const auto key = string ('"');
                skipWhitespace();

                if (! matchIf (':'))
                    return;

                // The value stays on the path only when this object does and the step at this
                // depth is a key (index -1) equal to this key.
                const bool next = onPath && depth < steps.size() && steps[depth].index < 0 && steps[depth].key == key;
                value (depth + 1, next);
                skipWhitespace();

                if (! matchIf (','))
                {
                    // With no comma the object must close here; anything else stops the walk.
                    stopped = ! matchIf ('}');
                    return;
                }
            }
        }

        void array (size_t depth, bool onPath)
        {
            for (int index = 0; ! stopped; ++index)
            {
                skipWhitespace();

                // An empty array, or text that ends here, ends the array.
                if (matchIf (']') || p.isEmpty())
                    return;

                // index counts the elements from 0 and is matched against an index step at this
                // depth.
                value (depth + 1, onPath && depth < steps.size() && steps[depth].index == index);
                skipWhitespace();

                if (! matchIf (','))
                {
                    stopped = ! matchIf (']');
                    return;
                }
            }
        }
    };
} // namespace

juce::String findJsonNumberText (const juce::String& json, const juce::String& path)
{
    return Walker (json, stepsOf (path)).find();
}
