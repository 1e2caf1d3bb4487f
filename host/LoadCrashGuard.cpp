#include "LoadCrashGuard.h"

#include "Output.h"

#include <algorithm>
#include <atomic>
#include <chrono>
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

    constexpr int defaultLoadTimeoutSeconds = 120;
    constexpr int maxLoadTimeoutSeconds = 24 * 60 * 60;

    // The path of the load under way, for the exit handler; empty while nothing loads.
    std::mutex loadingLock;
    juce::String loadingPath;

    // A plug-in that calls exit while it loads would end pelgrin with exit code 0 and no
    // output; exit runs this first (it is registered before any plug-in's code runs).
    extern "C" void reportExitDuringLoad()
    {
        juce::String path;
        {
            const std::lock_guard<std::mutex> lock (loadingLock);
            path = loadingPath;
        }

        if (path.isNotEmpty())
            fail ("could not load " + path + ": the plug-in ended the process while it was loaded");
    }

    void setLoadingPath (const juce::String& path)
    {
        static const bool registered = std::atexit (reportExitDuringLoad) == 0;
        juce::ignoreUnused (registered);
        const std::lock_guard<std::mutex> lock (loadingLock);
        loadingPath = path;
    }
} // namespace

int LoadCrashGuard::loadTimeoutSeconds()
{
    const char* text = std::getenv ("KELDRA_LOAD_TIMEOUT");

    if (text == nullptr || *text == 0)
        return defaultLoadTimeoutSeconds;

    const auto value = juce::String::fromUTF8 (text);
    // The value counts, not its length: leading zeros are no part of it, and what is left is
    // short enough to be read without overflow.
    const auto digits = value.trimCharactersAtStart ("0");

    if (value.isEmpty() || ! value.containsOnly ("0123456789") || digits.length() > 5 || digits.getIntValue() < 1 ||
        digits.getIntValue() > maxLoadTimeoutSeconds)
        fail ("KELDRA_LOAD_TIMEOUT must be a whole number of seconds from 1 to " +
              juce::String (maxLoadTimeoutSeconds) + ", not " + value);

    return digits.getIntValue();
}

LoadCrashGuard::LoadCrashGuard (const juce::String& path)
{
    const int timeout = loadTimeoutSeconds();

    const auto message = "pelgrin: could not load " + path + ": the plug-in crashed while it was loaded\n";
    crashMessageLength = std::min (sizeof (crashMessage), message.getNumBytesAsUTF8());
    std::memcpy (crashMessage, message.toRawUTF8(), crashMessageLength);

    for (size_t i = 0; i < std::size (guardedSignals); ++i)
        previousHandlers[i] = std::signal (guardedSignals[i], reportCrash);

    setLoadingPath (path);

    // A load that never returns would hold pelgrin for ever; the watchdog ends it as a
    // failed load.
    watchdog = std::thread (
        [this, path, timeout]
        {
            std::unique_lock<std::mutex> lock (mutex);

            if (! loaded.wait_for (lock, std::chrono::seconds (timeout), [this] { return done; }))
                fail ("could not load " + path + ": it did not load within " + juce::String (timeout) + " s");
        });
}

LoadCrashGuard::~LoadCrashGuard()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        done = true;
    }

    loaded.notify_one();
    watchdog.join();
    setLoadingPath ({});

    for (size_t i = 0; i < std::size (guardedSignals); ++i)
        std::signal (guardedSignals[i], previousHandlers[i]);
}
