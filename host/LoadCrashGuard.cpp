#include "LoadCrashGuard.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>

#if JUCE_WINDOWS
#include <io.h>
#define PELGRIN_WRITE_ERROR(text, size) _write (2, text, (unsigned int) (size))
#else
#include <unistd.h>
#define PELGRIN_WRITE_ERROR(text, size) ::write (2, text, size)
#endif

namespace
{
    // The handler may neither allocate nor format, so the message is made in advance.
    char crashMessage[4096];
    size_t crashMessageLength = 0;

    const int guardedSignals[] = {
        SIGSEGV,
        SIGILL,
        SIGFPE,
#ifdef SIGBUS
        SIGBUS,
#endif
    };

    using Handler = void (*) (int);
    Handler previousHandlers[std::size (guardedSignals)];

    extern "C" void reportCrash (int)
    {
        [[maybe_unused]] const auto written = PELGRIN_WRITE_ERROR (crashMessage, crashMessageLength);
        std::_Exit (1);
    }
} // namespace

LoadCrashGuard::LoadCrashGuard (const juce::String& path)
{
    const auto message = "pelgrin: could not load " + path + ": the plug-in crashed while it was loaded\n";
    crashMessageLength = std::min (sizeof (crashMessage), message.getNumBytesAsUTF8());
    std::memcpy (crashMessage, message.toRawUTF8(), crashMessageLength);

    for (size_t i = 0; i < std::size (guardedSignals); ++i)
        previousHandlers[i] = std::signal (guardedSignals[i], reportCrash);
}

LoadCrashGuard::~LoadCrashGuard()
{
    for (size_t i = 0; i < std::size (guardedSignals); ++i)
        std::signal (guardedSignals[i], previousHandlers[i]);
}
