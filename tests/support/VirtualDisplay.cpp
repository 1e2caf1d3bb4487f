#include "VirtualDisplay.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    // A server that neither reports nor exits in this time is taken as hung; a loaded machine
    // starts one in seconds.
    constexpr auto startLimit = std::chrono::seconds (120);

    std::mutex serversLock;
    std::vector<pid_t> servers;

    void endVirtualServers()
    {
        const std::lock_guard<std::mutex> lock (serversLock);

        for (const auto pid : servers)
            kill (pid, SIGTERM);

        for (const auto pid : servers)
            waitpid (pid, nullptr, 0);

        servers.clear();
    }

    void keepUntilExit (pid_t pid)
    {
        const std::lock_guard<std::mutex> lock (serversLock);

        if (servers.empty())
            std::atexit (endVirtualServers);

        servers.push_back (pid);
    }

    void endNow (pid_t pid)
    {
        kill (pid, SIGTERM);
        waitpid (pid, nullptr, 0);
    }

    /** What the server wrote to its -displayfd pipe until it closed it: its display number
        and a newline once it listens, nothing when it exited without a display. */
    std::string readReport (int fd)
    {
        std::string report;
        const auto deadline = std::chrono::steady_clock::now() + startLimit;

        for (;;)
        {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());

            if (left.count() <= 0)
                return {};

            pollfd ready{ fd, POLLIN, 0 };
            const int polled = poll (&ready, 1, (int) left.count());

            if (polled < 0 && errno == EINTR)
                continue;

            if (polled <= 0)
                return {};

            char chunk[32];
            const auto got = read (fd, chunk, sizeof (chunk));

            if (got < 0 && errno == EINTR)
                continue;

            if (got <= 0)
                return report;

            report.append (chunk, (size_t) got);

            if (report.find ('\n') != std::string::npos)
                return report;
        }
    }
} // namespace

VirtualDisplay::VirtualDisplay()
{
    // A lock file only says which numbers are surely taken; whether this server got the
    // number is what it reports.
    for (int number = firstNumber; number <= lastNumber && name.empty(); ++number)
        if (access (("/tmp/.X" + std::to_string (number) + "-lock").c_str(), F_OK) != 0)
            tryNumber (number);
}

void VirtualDisplay::tryNumber (int number)
{
    int report[2];

    if (pipe2 (report, O_CLOEXEC) != 0)
        return;

    const auto display = ":" + std::to_string (number);
    const auto reportFd = std::to_string (report[1]);
    const pid_t child = fork();

    if (child == 0)
    {
        // Only the server's end of the pipe is inherited, so the pipe closes when it exits.
        fcntl (report[1], F_SETFD, 0);
        const int null = open ("/dev/null", O_WRONLY);
        dup2 (null, STDOUT_FILENO);
        dup2 (null, STDERR_FILENO);
        execl (binary, binary, display.c_str(), "-displayfd", reportFd.c_str(), "-screen", "0", "1600x1000x24",
               "-nolisten", "tcp", (char*) nullptr);
        _exit (127);
    }

    close (report[1]);

    if (child < 0)
    {
        close (report[0]);
        return;
    }

    const auto reported = readReport (report[0]);
    close (report[0]);

    if (reported == std::to_string (number) + "\n")
    {
        keepUntilExit (child);
        name = display;
        return;
    }

    endNow (child);
}
