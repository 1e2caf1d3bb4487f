/*
 * Reads a request line byte by byte through one template, fed by a Windows console reader or by
 * stdio, so both share the limit.
 */
#include "ReadRequestLine.h"

#include "ConsoleInput.h"

namespace
{
    template <typename NextByte>
    LineRead readLine (NextByte&& nextByte, std::string& line, size_t maxBytes)
    {
        line.clear();
        bool tooLong = false;
        int c = nextByte();

        if (c == EOF)
            return LineRead::end;

        for (; c != EOF && c != '\n'; c = nextByte())
        {
            // Bytes past maxBytes are still read to find the line's end, but not kept; the line is
            // then cleared, never returned half.
            if (line.size() < maxBytes)
                line.push_back ((char) c);
            else
                tooLong = true;
        }

        if (tooLong)
            line.clear();

        return tooLong ? LineRead::tooLong : LineRead::line;
    }
} // namespace

LineRead readRequestLine (std::FILE* input, std::string& line, size_t maxBytes)
{
#if JUCE_WINDOWS
    if (ConsoleInput::isConsole (input))
    {
        // Built on the first call and kept for every later line.
        static ConsoleInput console (input);
        return readLine ([] { return console.next(); }, line, maxBytes);
    }
#endif

    return readLine ([input] { return std::getc (input); }, line, maxBytes);
}
