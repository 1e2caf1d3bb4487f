#include "StopSignals.h"

#include "AtomicOutputFile.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#if ! JUCE_WINDOWS
#include <csignal>
#include <pthread.h>
#endif

namespace
{
    struct StopSignal
    {
        int number;
        const char* name;
    };

#if ! JUCE_WINDOWS
    constexpr StopSignal stopSignals[] = { { SIGINT, "SIGINT" }, { SIGTERM, "SIGTERM" }, { SIGHUP, "SIGHUP" } };

    const char* nameOf (int number)
    {
        for (const auto& signal : stopSignals)
            if (signal.number == number)
                return signal.name;

        return "a signal";
    }

    bool startedIgnored (int number)
    {
        struct sigaction current
        {
        };
        return sigaction (number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
    }
#endif
} // namespace

void stopCleanlyOnSignals ([[maybe_unused]] StopAction action)
{
#if ! JUCE_WINDOWS
    // No handler runs inside an interrupted thread: the signals stay pending until the
    // waiting thread takes them, so the removal may use locks and the heap like any code.
    sigset_t waited;
    sigemptyset (&waited);

    for (const auto& signal : stopSignals)
        if (! startedIgnored (signal.number))
            sigaddset (&waited, signal.number);

    if (pthread_sigmask (SIG_BLOCK, &waited, nullptr) != 0)
        return;

    try
    {
        std::thread (
            [waited, action]
            {
                int number = 0;

                while (sigwait (&waited, &number) != 0)
                    ;

                action (nameOf (number), number);
                std::_Exit (128 + number);
            })
            .detach();
    }
    catch (const std::system_error&)
    {
        // Without the waiting thread a blocked signal would never end the process.
        pthread_sigmask (SIG_UNBLOCK, &waited, nullptr);
    }
#endif
}

void removeTemporariesAndReportStop (const char* prefix, const char* signalName)
{
    AtomicOutputFile::removeAllTemporaries();
    std::fprintf (stderr, "%sstopped by %s\n", prefix, signalName);
    std::fflush (stderr);
}
