/*
 * Bounds the steps where a plug-in may hang. A StepDeadline starts a watchdog thread that waits on
 * a condition variable for the load deadline and calls fail with the message, unless the
 * destructor sets done first. forTheEnd instead starts a detached thread that sleeps the deadline,
 * then writes its line and exits.
 */
#include "StepDeadline.h"

#include "FinalOutput.h"
#include "LoadCrashGuard.h"
#include "Output.h"
#include "exitAtOnce.h"

#include <chrono>
#include <string>

namespace
{
    juce::String withDeadline (const juce::String& message, int seconds)
    {
        return message + " within " + juce::String (seconds) + " s";
    }
} // namespace

StepDeadline::StepDeadline (const juce::String& message)
{
    const int seconds = LoadCrashGuard::loadTimeoutSeconds();

    watchdog = std::thread (
        [this, text = withDeadline (message, seconds), seconds]
        {
            std::unique_lock<std::mutex> lock (mutex);

            // The predicate reads done under the mutex, so a notify sent before the wait starts,
            // or a spurious wakeup, cannot end or lose the wait.
            if (! ended.wait_for (lock, std::chrono::seconds (seconds), [this] { return done; }))
                fail (text);
        });
}

StepDeadline::~StepDeadline()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        done = true;
    }

    ended.notify_one();
    // Joined here because the thread captures this and uses mutex, ended and done.
    watchdog.join();
}

void StepDeadline::forTheEnd (const juce::String& message)
{
    const int seconds = LoadCrashGuard::loadTimeoutSeconds();
    // The thread owns all it uses: it may wake while static objects are being destroyed.
    const std::string line = ("pelgrin: " + withDeadline (message, seconds) + "\n").toStdString();

    try
    {
        std::thread (
            [line, seconds]
            {
                std::this_thread::sleep_for (std::chrono::seconds (seconds));
                // Writes straight to standard error and ends through exitAtOnce, not fail, so it
                // touches only the copied line.
                writeStandardErrorDirectly (line.c_str());
                exitAtOnce (1);
            })
            .detach();
    }
    catch (const std::system_error&)
    {
        // No thread: the unload is unbounded, as it would be without this.
    }
}
