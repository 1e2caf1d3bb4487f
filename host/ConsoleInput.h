#pragma once

#include <juce_core/juce_core.h>

#include <cstdio>

#if JUCE_WINDOWS
#include <string>

/** Standard input typed at a Windows console, as UTF-8 bytes: a console hands text to a
    byte read in its input code page, and with UTF-8 asked for some versions drop every
    character beyond ASCII; read as UTF-16 instead, it keeps every character. A line typed
    as Ctrl+Z alone ends the input, as at any console program.
*/
class ConsoleInput
{
public:
    /** True when @p stream reads from a console. */
    static bool isConsole (std::FILE* stream);

    /** Reads the console that @p stream reads from. */
    explicit ConsoleInput (std::FILE* stream);

    /** The next byte, or EOF at the end of input. */
    int next();

private:
    void* console; // HANDLE
    std::string bytes;
    size_t position = 0;
    wchar_t pendingHigh = 0; // a surrogate whose partner comes with the next read
    bool atLineStart = true, ended = false;

    bool fill();
};
#endif
