/*
 * Catches a call of exit or quick_exit that does not come from pelgrin and turns it into fail with
 * a message. The message names the plug-in being loaded or the job the calling thread renders.
 * setLoadingPath and the handler share the load path under a lock. ownEnd, set by endOnOwnAccount,
 * lets pelgrin's own return pass through. install must come first, renew after each load, and
 * endOnOwnAccount just before main returns.
 */
#include "ExitGuard.h"

#include "JobOnThisThread.h"
#include "Output.h"
#include "StopSignals.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace
{
    std::atomic<bool> ownEnd{ false };

    // Never destroyed: the handler may run after the static objects are gone.
    std::mutex& loadingLock()
    {
        static auto& lock = *new std::mutex;
        return lock;
    }

    juce::String& loadingPath()
    {
        static auto& path = *new juce::String;
        return path;
    }

    extern "C" void onForeignExit()
    {
        if (ownEnd.load())
        {
            // A stop that came meanwhile ends the process with its own code and message.
            while (stopHasCome())
                std::this_thread::sleep_for (std::chrono::seconds (1));

            return;
        }

        juce::String path;
        {
            const std::lock_guard<std::mutex> lock (loadingLock());
            path = loadingPath();
        }

        if (path.isNotEmpty())
            fail ("could not load " + path + ": the plug-in ended the process while it was loaded");

        if (const int job = JobOnThisThread::current(); job >= 0)
            fail ("the plug-in ended the process while job " + juce::String (job) + " rendered");

        fail ("the plug-in ended the process");
    }
} // namespace

void ExitGuard::install()
{
    // Creating both objects here means the handler never has to create them during exit.
    loadingLock();
    loadingPath();
    renew();
}

void ExitGuard::renew()
{
    std::atexit (onForeignExit);
#if ! JUCE_WINDOWS
    std::at_quick_exit (onForeignExit);
#endif
}

void ExitGuard::setLoadingPath (const juce::String& path)
{
    const std::lock_guard<std::mutex> lock (loadingLock());
    loadingPath() = path;
}

void ExitGuard::endOnOwnAccount() noexcept
{
    ownEnd = true;
}
