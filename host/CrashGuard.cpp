#include "CrashGuard.h"

#include "JobOnThisThread.h"

#include "AtomicOutputFile.h"
#include "exitAtOnce.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <iterator>
#include <memory>

#if JUCE_WINDOWS
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace
{
    // The handler may neither allocate nor format with the C library, so the load's message
    // is made in advance and a job's is put together from pieces.
    char loadMessage[4096];
    std::atomic<size_t> loadMessageLength{ 0 };

    void writeError (const char* text, size_t length) noexcept
    {
        while (length > 0)
        {
#if JUCE_WINDOWS
            const auto written = _write (2, text, (unsigned int) length);
#else
            const auto written = ::write (2, text, length);
#endif
            if (written <= 0)
                return;

            text += written;
            length -= (size_t) written;
        }
    }

    void writeError (const char* text) noexcept
    {
        writeError (text, std::strlen (text));
    }

    void writeNumber (int number) noexcept
    {
        char digits[16];
        size_t count = 0;

        do
        {
            digits[count++] = (char) ('0' + number % 10);
            number /= 10;
        } while (number > 0 && count < sizeof (digits));

        std::reverse (digits, digits + count);
        writeError (digits, count);
    }

    [[noreturn]] void reportCrashAndEnd (const char* what, int job) noexcept
    {
        // One report: a second thread that crashes or fails meanwhile waits for the end.
        takeTheEnd();

        AtomicOutputFile::removeAllTemporariesInSignalHandler();

        if (const auto length = loadMessageLength.load(); length > 0)
        {
            writeError (loadMessage, length);
        }
        else if (job >= 0)
        {
            writeError ("pelgrin: the plug-in crashed while job ");
            writeNumber (job);
            writeError (" rendered\n");
        }
        else
        {
            writeError ("pelgrin: crashed (");
            writeError (what);
            writeError (")\n");
        }

        exitAtOnce (1);
    }

    struct Signal
    {
        int number;
        const char* name;
    };

    const Signal crashSignals[] = {
        { SIGSEGV, "SIGSEGV" }, { SIGILL, "SIGILL" }, { SIGFPE, "SIGFPE" }, { SIGABRT, "SIGABRT" },
#ifdef SIGBUS
        { SIGBUS, "SIGBUS" },
#endif
    };

    extern "C" void onCrashSignal (int number)
    {
        const char* name = "a signal";

        for (const auto& signal : crashSignals)
            if (signal.number == number)
                name = signal.name;

        reportCrashAndEnd (name, JobOnThisThread::current());
    }

#if JUCE_WINDOWS
    // A thread of its own reports a crash: the crashed thread may have no stack left to do
    // it on (a stack overflow), and it only hands over what crashed and waits.
    HANDLE crashReported = nullptr;
    std::atomic<const char*> crashWhat{ nullptr };
    std::atomic<int> crashJob{ -1 };

    DWORD WINAPI reportCrashes (void*)
    {
        WaitForSingleObject (crashReported, INFINITE);
        reportCrashAndEnd (crashWhat.load(), crashJob.load());
    }

    const char* nameOfException (DWORD code)
    {
        switch (code)
        {
            case EXCEPTION_ACCESS_VIOLATION:
                return "access violation";
            case EXCEPTION_STACK_OVERFLOW:
                return "stack overflow";
            case EXCEPTION_ILLEGAL_INSTRUCTION:
                return "illegal instruction";
            case EXCEPTION_INT_DIVIDE_BY_ZERO:
                return "division by zero";
            default:
                return "an exception";
        }
    }

    [[noreturn]] void handOverCrash (const char* what)
    {
        if (crashReported == nullptr)
            reportCrashAndEnd (what, JobOnThisThread::current());

        crashJob = JobOnThisThread::current();
        crashWhat = what;
        SetEvent (crashReported);

        for (;;)
            Sleep (INFINITE);
    }

    // Every exception nothing handled ends up here, on the thread that raised it.
    LONG WINAPI onUnhandledException (EXCEPTION_POINTERS* exception)
    {
        handOverCrash (nameOfException (exception->ExceptionRecord->ExceptionCode));
    }

    // A stack overflow is handed over before any frame's handler runs: the C++ runtime's
    // handlers of the frames in between need more stack than is left, and where the system
    // gives no more (wine) the thread was ended there without a word, and pelgrin waited
    // for the load deadline.
    LONG WINAPI onException (EXCEPTION_POINTERS* exception)
    {
        if (exception->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW)
            return EXCEPTION_CONTINUE_SEARCH;

        handOverCrash (nameOfException (EXCEPTION_STACK_OVERFLOW));
    }

    // What a stack overflow leaves the thread for its handler.
    constexpr ULONG handlerStackBytes = 64 * 1024;
#else
    constexpr size_t handlerStackBytes = 64 * 1024;

    // The alternate stack of a thread, given back when the thread ends.
    struct AlternateStack
    {
        std::unique_ptr<char[]> memory;

        AlternateStack() : memory (new char[handlerStackBytes])
        {
            stack_t stack{};
            stack.ss_sp = memory.get();
            stack.ss_size = handlerStackBytes;

            if (sigaltstack (&stack, nullptr) != 0)
                memory.reset();
        }

        ~AlternateStack()
        {
            if (memory == nullptr)
                return;

            stack_t off{};
            off.ss_flags = SS_DISABLE;
            sigaltstack (&off, nullptr);
        }
    };
#endif
} // namespace

void CrashGuard::install()
{
#if JUCE_WINDOWS
    crashReported = CreateEventW (nullptr, FALSE, FALSE, nullptr);

    if (crashReported != nullptr)
    {
        if (HANDLE reporter = CreateThread (nullptr, 0, reportCrashes, nullptr, 0, nullptr))
            CloseHandle (reporter);
        else
            crashReported = nullptr;
    }

    SetUnhandledExceptionFilter (onUnhandledException);
    AddVectoredExceptionHandler (1, onException);
    std::signal (SIGABRT, onCrashSignal);
#else
    for (const auto& signal : crashSignals)
    {
        struct sigaction action
        {
        };
        action.sa_handler = onCrashSignal;
        sigemptyset (&action.sa_mask);
        action.sa_flags = SA_ONSTACK;
        sigaction (signal.number, &action, nullptr);
    }
#endif

    prepareThisThread();
}

void CrashGuard::prepareThisThread()
{
#if JUCE_WINDOWS
    ULONG guarantee = handlerStackBytes;
    SetThreadStackGuarantee (&guarantee);
#else
    thread_local AlternateStack stack;
    juce::ignoreUnused (stack);
#endif
}

void CrashGuard::setLoadMessage (const juce::String& line)
{
    if (line.isEmpty())
    {
        loadMessageLength = 0;
        return;
    }

    const auto length = std::min (sizeof (loadMessage), line.getNumBytesAsUTF8());
    loadMessageLength = 0;
    std::memcpy (loadMessage, line.toRawUTF8(), length);
    loadMessageLength = length;
}
