#include "FinalOutput.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace
{
    // A write into a file or a pipe that is read takes far less; one that takes longer is
    // blocked, and the end does not wait for it.
    constexpr auto longestWait = std::chrono::milliseconds (500);
    constexpr auto retryEvery = std::chrono::milliseconds (5);
} // namespace

void flushStandardOutputForTheEnd() noexcept
{
#if defined(_WIN32)
    // No try-lock here; the deadline the ending sets (exitAtOnceAfter) bounds the wait.
    std::fflush (stdout);
#else
    const auto deadline = std::chrono::steady_clock::now() + longestWait;

    while (ftrylockfile (stdout) != 0)
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return;

        std::this_thread::sleep_for (retryEvery);
    }

    fflush_unlocked (stdout);
    funlockfile (stdout);
#endif
}

void writeStandardErrorDirectly (const char* text) noexcept
{
    auto left = std::strlen (text);

    while (left > 0)
    {
#if defined(_WIN32)
        const auto written = _write (2, text, (unsigned int) left);
#else
        const auto written = ::write (2, text, left);
#endif

        if (written <= 0)
            return;

        text += written;
        left -= (size_t) written;
    }
}
