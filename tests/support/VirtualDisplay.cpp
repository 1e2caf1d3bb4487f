#include "VirtualDisplay.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace
{
    pid_t virtualServer = -1;

    void endVirtualServer()
    {
        if (virtualServer > 0)
        {
            kill (virtualServer, SIGTERM);
            waitpid (virtualServer, nullptr, 0);
        }
    }
} // namespace

VirtualDisplay::VirtualDisplay()
{
    for (int number = firstNumber; number <= lastNumber && name.empty(); ++number)
        if (access (("/tmp/.X" + std::to_string (number) + "-lock").c_str(), F_OK) != 0)
            tryNumber (number);
}

// Starts the server on :number and waits for its socket; a number another server took
// meanwhile makes this one exit, and the next number is tried.
void VirtualDisplay::tryNumber (int number)
{
    const auto display = ":" + std::to_string (number);
    const auto socket = "/tmp/.X11-unix/X" + std::to_string (number);
    const pid_t child = fork();

    if (child == 0)
    {
        freopen ("/dev/null", "w", stdout);
        freopen ("/dev/null", "w", stderr);
        execl (binary, binary, display.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp", (char*) nullptr);
        _exit (127);
    }

    if (child < 0)
        return;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);

    while (std::chrono::steady_clock::now() < deadline)
    {
        if (waitpid (child, nullptr, WNOHANG) == child)
            return;

        if (access (socket.c_str(), F_OK) == 0)
        {
            virtualServer = child;
            std::atexit (endVirtualServer);
            name = display;
            return;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    kill (child, SIGTERM);
    waitpid (child, nullptr, 0);
}
