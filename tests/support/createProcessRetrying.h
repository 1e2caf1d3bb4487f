#pragma once

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <thread>

/** CreateProcessW, tried again while it fails with ERROR_INTERNAL_ERROR. Wine's process start
    fails so now and then on a busy machine (1359, while its server starts or ends another
    process; the next try starts the child), which would fail a test that never reached the
    program it tests. Any other failure, or the fifth of these, is returned at once, with its
    code left for GetLastError.
*/
inline bool createProcessRetrying (const wchar_t* application, wchar_t* commandLine, bool inheritHandles,
                                   DWORD flags, void* environment, const wchar_t* directory,
                                   STARTUPINFOW* startup, PROCESS_INFORMATION* started)
{
    for (int attempt = 1;; ++attempt)
    {
        if (CreateProcessW (application, commandLine, nullptr, nullptr, inheritHandles ? TRUE : FALSE, flags,
                            environment, directory, startup, started))
            return true;

        const auto failure = GetLastError();

        if (failure != ERROR_INTERNAL_ERROR || attempt == 5)
        {
            SetLastError (failure);
            return false;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (200 * attempt));
    }
}
#endif
