#include "ReadRequestLine.h"

LineRead readRequestLine (std::FILE* input, std::string& line, size_t maxBytes)
{
    line.clear();
    bool tooLong = false;
    int c = std::getc (input);

    if (c == EOF)
        return LineRead::end;

    for (; c != EOF && c != '\n'; c = std::getc (input))
    {
        if (line.size() < maxBytes)
            line.push_back ((char) c);
        else
            tooLong = true;
    }

    if (tooLong)
        line.clear();

    return tooLong ? LineRead::tooLong : LineRead::line;
}
