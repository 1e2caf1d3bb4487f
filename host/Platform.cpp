#include "Platform.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#if JUCE_WINDOWS
#include <windows.h>
// after windows.h, whose types it uses
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#endif

juce::StringArray commandLineArguments (int argc, char* argv[])
{
    juce::StringArray args;

#if JUCE_WINDOWS
    // argv holds the arguments in the ANSI code page; the wide command line keeps paths
    // with any characters intact.
    juce::ignoreUnused (argc, argv);
    int count = 0;

    if (auto** wide = CommandLineToArgvW (GetCommandLineW(), &count))
    {
        for (int i = 1; i < count; ++i)
            args.add (juce::String (wide[i]));

        LocalFree (wide);
    }
#else
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
#endif

    return args;
}

#if JUCE_WINDOWS
namespace
{
    // The console's output code page before pelgrin set it (0: no console), for its way out.
    std::atomic<UINT> consoleOutputPage{ 0 };
} // namespace
#endif

void prepareStandardStreams()
{
#if JUCE_WINDOWS
    for (auto* stream : { stdin, stdout, stderr })
        _setmode (_fileno (stream), _O_BINARY);

    // The console is shared with the shell that started pelgrin: its code page is given back
    // on every way out (restoreConsoleCodePage). Typed input needs none: it is read as
    // UTF-16 (see ConsoleInput).
    if (const auto page = GetConsoleOutputCP(); page != 0 && page != CP_UTF8)
    {
        consoleOutputPage = page;
        SetConsoleOutputCP (CP_UTF8);
        std::atexit (restoreConsoleCodePage);
    }
#endif
}

void restoreConsoleCodePage() noexcept
{
#if JUCE_WINDOWS
    if (const auto page = consoleOutputPage.exchange (0); page != 0)
        SetConsoleOutputCP (page);
#endif
}
