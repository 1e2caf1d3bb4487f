/*
 * Ends the process with no cleanup, either at once or after a delay on a detached thread, and lets
 * one thread claim the ending. An atomic flag picks the first claimer, and a thread-local flag
 * lets that same thread claim again.
 */
#include "exitAtOnce.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace
{
    std::atomic<bool> endTaken{ false };
    thread_local bool endIsThisThreads = false;
} // namespace

void takeTheEnd() noexcept
{
    if (endIsThisThreads)
        return;

    // exchange returns the old value, so only the first caller ever sees false.
    if (! endTaken.exchange (true))
    {
        endIsThisThreads = true;
        return;
    }

    // Later claimers park here for good, and the process ends around them.
    for (;;)
#if defined(_WIN32)
        Sleep (INFINITE);
#else
        pause();
#endif
}

void exitAtOnce (int exitCode) noexcept
{
#if defined(_WIN32)
    TerminateProcess (GetCurrentProcess(), (UINT) exitCode);
#endif
    _exit (exitCode);
}

void exitAtOnceAfter (int seconds, int exitCode) noexcept
{
    try
    {
        std::thread (
            [seconds, exitCode]
            {
                std::this_thread::sleep_for (std::chrono::seconds (seconds));
                exitAtOnce (exitCode);
            })
            .detach();
    }
    catch (const std::system_error&)
    {
    }
}
