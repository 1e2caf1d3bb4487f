#include "LoadCrashGuard.h"

#include "CrashGuard.h"
#include "ExitGuard.h"
#include "Output.h"

#include <chrono>
#include <cstdlib>

namespace
{
    constexpr int defaultLoadTimeoutSeconds = 120;
    constexpr int maxLoadTimeoutSeconds = 24 * 60 * 60;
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

    CrashGuard::setLoadMessage ("pelgrin: could not load " + path + ": the plug-in crashed while it was loaded\n");
    ExitGuard::setLoadingPath (path);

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
    ExitGuard::setLoadingPath ({});
    CrashGuard::setLoadMessage ({});

    // The module may have made static objects of its own, which exit would destroy before
    // the guard's handler ran.
    ExitGuard::renew();
}
