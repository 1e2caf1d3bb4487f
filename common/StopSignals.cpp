#include "StopSignals.h"

#include "AtomicOutputFile.h"
#include "FinalOutput.h"
#include "exitAtOnce.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <csignal>
#include <pthread.h>
#include <unistd.h>
#endif

namespace
{
    struct Stop
    {
        int number; // the signal or console event
        const char* name;
        int exitCode;
    };

    StopAction stopAction = nullptr;
    std::atomic<bool> stopTaken{ false };

    // How long the last words may take once the temporaries are gone.
    constexpr int lastWordsSeconds = 5;

#if defined(_WIN32)
    // SIGBREAK is 21 in the C runtime; the others have their Linux signal's code.
    constexpr Stop stops[] = { { CTRL_C_EVENT, "CTRL_C_EVENT", 128 + 2 },
                               { CTRL_BREAK_EVENT, "CTRL_BREAK_EVENT", 128 + 21 },
                               { CTRL_CLOSE_EVENT, "CTRL_CLOSE_EVENT", 128 + 1 },
                               { CTRL_LOGOFF_EVENT, "CTRL_LOGOFF_EVENT", 128 + 1 },
                               { CTRL_SHUTDOWN_EVENT, "CTRL_SHUTDOWN_EVENT", 128 + 15 } };

    // Runs on a thread the system starts for the event; it never returns, so the system's
    // own ending (at once, or some seconds after closing the console) does not come first.
    BOOL WINAPI onConsoleEvent (DWORD event)
    {
        for (const auto& stop : stops)
        {
            if ((DWORD) stop.number == event)
            {
                stopTaken = true;
                stopAction (stop.name, stop.exitCode);
                exitAtOnce (stop.exitCode);
            }
        }

        return FALSE;
    }
#else
    constexpr Stop stops[] = { { SIGINT, "SIGINT", 128 + SIGINT },
                               { SIGTERM, "SIGTERM", 128 + SIGTERM },
                               { SIGHUP, "SIGHUP", 128 + SIGHUP },
                               { SIGPIPE, "SIGPIPE", 128 + SIGPIPE } };

    const Stop* stopOf (int number)
    {
        for (const auto& stop : stops)
            if (stop.number == number)
                return &stop;

        return nullptr;
    }

    bool startedIgnored (int number)
    {
        struct sigaction current
        {
        };
        return sigaction (number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
    }

    pthread_t waitingThread;

    // SIGPIPE goes to the thread that wrote, not to the process, so the waiting thread never
    // sees it pending; the writer hands it over and waits for the end, so the stop is what
    // ends the process and not the write's error.
    extern "C" void handOverSigpipe (int)
    {
        pthread_kill (waitingThread, SIGPIPE);

        for (;;)
            pause();
    }
#endif
} // namespace

void stopCleanlyOnSignals (StopAction action)
{
    stopAction = action;

#if defined(_WIN32)
    SetConsoleCtrlHandler (onConsoleEvent, TRUE);
#else
    // No handler runs inside an interrupted thread: the signals stay pending until the
    // waiting thread takes them, so the removal may use locks and the heap like any code.
    sigset_t waited;
    sigemptyset (&waited);

    for (const auto& stop : stops)
        if (! startedIgnored (stop.number))
            sigaddset (&waited, stop.number);

    if (pthread_sigmask (SIG_BLOCK, &waited, nullptr) != 0)
        return;

    try
    {
        std::thread waiter (
            [waited]
            {
                int number = 0;

                while (sigwait (&waited, &number) != 0)
                    ;

                stopTaken = true;
                const auto* stop = stopOf (number);
                stopAction (stop->name, stop->exitCode);
                exitAtOnce (stop->exitCode);
            });

        waitingThread = waiter.native_handle();
        waiter.detach();
    }
    catch (const std::system_error&)
    {
        // Without the waiting thread a blocked signal would never end the process.
        pthread_sigmask (SIG_UNBLOCK, &waited, nullptr);
        return;
    }

    // Only the waiting thread keeps SIGPIPE blocked: in every other thread a write to a closed
    // pipe raises it, and the handler hands it over.
    if (sigismember (&waited, SIGPIPE) == 1)
    {
        struct sigaction handover
        {
        };
        handover.sa_handler = handOverSigpipe;
        sigemptyset (&handover.sa_mask);
        handover.sa_flags = SA_RESTART;
        sigaction (SIGPIPE, &handover, nullptr);

        sigset_t sigpipe;
        sigemptyset (&sigpipe);
        sigaddset (&sigpipe, SIGPIPE);
        pthread_sigmask (SIG_UNBLOCK, &sigpipe, nullptr);
    }
#endif
}

bool stopHasCome() noexcept
{
    if (stopTaken.load())
        return true;

#if ! defined(_WIN32)
    sigset_t pending;

    if (sigpending (&pending) == 0)
        for (const auto& stop : stops)
            if (sigismember (&pending, stop.number) == 1)
                return true;
#endif

    return false;
}

void removeTemporariesAndReportStop (const char* prefix, const char* stopName, int exitCode)
{
    AtomicOutputFile::removeAllTemporaries();
    exitAtOnceAfter (lastWordsSeconds, exitCode);
    flushStandardOutputForTheEnd();
    writeStandardErrorDirectly ((std::string (prefix) + "stopped by " + stopName + "\n").c_str());
}
