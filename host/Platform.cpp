#include "Platform.h"

#include <cstdio>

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

void prepareStandardStreams()
{
#if JUCE_WINDOWS
    for (auto* stream : { stdin, stdout, stderr })
        _setmode (_fileno (stream), _O_BINARY);

    SetConsoleOutputCP (CP_UTF8);
#endif
}
