#include "Logging.h"

#include "SuperLogger.h"

#include <cstdlib>
#include <cstring>

// Set by the processor from KELDRA_VST_TRACE; read by the voice tables.
std::atomic<bool> traceEnabled { false };

FILE* logFile()
{
    // Decided once per process; the stream stays open until exit.
    static FILE* const file = []() -> FILE*
    {
        const char* path = std::getenv ("KELDRA_VST_LOG");

        if (path == nullptr || *path == '\0')
            return nullptr;

        return std::fopen (path, "a");
    }();

    return file;
}

namespace
{
    void writeLine (const char* line)
    {
        std::printf ("%s", line);

        if (FILE* file = logFile())
        {
            std::fputs (line, file);
            std::fflush (file);
        }
    }

    // Each byte becomes one character: server lines are not guaranteed to be UTF-8.
    juce::String toJuceString (const char* line)
    {
        juce::juce_wchar wide[logLineBufferSize];
        int n = 0;

        for (; line[n] != '\0' && n < logLineBufferSize - 1; ++n)
            wide[n] = (juce::juce_wchar) (unsigned char) line[n];

        wide[n] = 0;
        return juce::String (juce::CharPointer_UTF32 (wide));
    }
} // namespace

void logFormatted (SuperLogger* logger, const char* format, ...)
{
    char line[logLineBufferSize];

    va_list args;
    va_start (args, format);
    std::vsnprintf (line, sizeof (line), format, args);
    va_end (args);

    writeLine (line);
    logger->logMessage (toJuceString (line));
}

int serverPrintHook (const char* format, va_list args)
{
    char line[logLineBufferSize];
    const int length = std::vsnprintf (line, sizeof (line), format, args);

    writeLine (line);
    juce::Logger::writeToLog (toJuceString (line));
    return length;
}
