// ChildProcess on Windows: CreateProcessW, anonymous pipes, and a reader thread for each of
// the child's outputs, as a pipe cannot be waited on with a timeout there.
#include "ChildProcess.h"

#if defined(_WIN32)

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <windows.h>

#include "createProcessRetrying.h"

namespace
{
    using Clock = std::chrono::steady_clock;

    std::wstring wide (const std::string& text)
    {
        if (text.empty())
            return {};

        // This uses two calls: the first, with no buffer, returns the length in wide characters,
        // and the second fills a string of that length.
        const int size = MultiByteToWideChar (CP_UTF8, 0, text.data(), (int) text.size(), nullptr, 0);
        std::wstring result ((size_t) size, L'\0');
        MultiByteToWideChar (CP_UTF8, 0, text.data(), (int) text.size(), result.data(), size);
        return result;
    }

    // One argument as the C runtime's command-line splitting gives it back: quoted when it
    // holds blanks or quotes, with the backslashes before a quote doubled.
    std::wstring quoted (const std::wstring& argument)
    {
        // An empty argument falls through and becomes "", so it still counts as one argument.
        if (! argument.empty() && argument.find_first_of (L" \t\n\v\"") == std::wstring::npos)
            return argument;

        std::wstring result = L"\"";

        for (size_t i = 0;; ++i)
        {
            size_t backslashes = 0;

            while (i < argument.size() && argument[i] == L'\\')
            {
                ++i;
                ++backslashes;
            }

            if (i == argument.size())
            {
                result.append (backslashes * 2, L'\\');
                break;
            }

            if (argument[i] == L'"')
                result.append (backslashes * 2 + 1, L'\\');
            else
                result.append (backslashes, L'\\');

            result.push_back (argument[i]);
        }

        return result + L"\"";
    }

    bool sameName (const std::wstring& entry, const std::wstring& name)
    {
        // The entry has to be longer than the name with '=' right after it. The TRUE flag compares
        // without case, so "Path=..." matches the name PATH.
        return entry.size() > name.size() && entry[name.size()] == L'=' &&
               CompareStringOrdinal (entry.data(), (int) name.size(), name.data(), (int) name.size(), TRUE) ==
                   CSTR_EQUAL;
    }

    // The inherited environment with @p changes applied, as a block of "NAME=value" entries
    // ended by an empty one. Names are compared without case, as Windows does.
    std::wstring environmentWith (const ChildProcess::Environment& changes)
    {
        std::vector<std::wstring> entries;
        auto* inherited = GetEnvironmentStringsW();

        // The inherited block holds nul-ended strings and ends with an empty one; the loop stops
        // when it reaches that empty one.
        for (const wchar_t* e = inherited; *e != 0; e += wcslen (e) + 1)
        {
            const std::wstring entry (e);
            bool changed = false;

            for (const auto& change : changes)
                changed = changed || sameName (entry, wide (change.first));

            if (! changed)
                entries.push_back (entry);
        }

        FreeEnvironmentStringsW (inherited);

        for (const auto& [name, value] : changes)
            if (! value.empty())
                entries.push_back (wide (name) + L"=" + wide (value));

        std::wstring block;

        for (const auto& entry : entries)
            block += entry + L'\0';

        return block + L'\0';
    }

    // Children are started one at a time: a pipe end that a child inherits from a start on
    // another thread would keep that pipe open after its own child has ended.
    std::mutex& startLock()
    {
        // A function-local static is initialised once, even when the first calls come from several
        // threads.
        static std::mutex lock;
        return lock;
    }

    void closeHandle (void*& handle)
    {
        if (handle != nullptr)
            CloseHandle (handle);

        handle = nullptr;
    }
} // namespace

// What the reader threads have taken from the child's outputs and not handed over yet.
struct ChildProcess::Readers
{
    std::mutex lock;
    std::condition_variable arrived;
    std::string output, error;
    bool outputOpen = true, errorOpen = true;
    std::thread outputThread, errorThread;

    // This runs on its own thread until ReadFile fails or returns no bytes, which happens once
    // every write end of the pipe has closed. The pointers to members pick the buffer and flag, so
    // one function serves both outputs. Each chunk and the final close are published under the
    // lock and notified.
    void read (HANDLE pipe, std::string Readers::*buffer, bool Readers::*open)
    {
        char chunk[65536];
        DWORD got = 0;

        while (ReadFile (pipe, chunk, sizeof (chunk), &got, nullptr) && got > 0)
        {
            const std::lock_guard<std::mutex> guard (lock);
            (this->*buffer).append (chunk, got);
            arrived.notify_all();
        }

        CloseHandle (pipe);
        const std::lock_guard<std::mutex> guard (lock);
        this->*open = false;
        arrived.notify_all();
    }

    ~Readers()
    {
        // Joining waits for each reader, and a reader ends only when its pipe breaks, so the
        // child's ends have to be closed first.
        if (outputThread.joinable())
            outputThread.join();

        if (errorThread.joinable())
            errorThread.join();
    }
};

ChildProcess::ChildProcess (const std::string& program, const std::vector<std::string>& arguments,
                            const std::string& workingDirectory, const Environment& environment)
{
    std::wstring application = wide (program);

    for (auto& c : application)
        if (c == L'/')
            c = L'\\';

    // The program is quoted as the first argument, because the child's C runtime splits argv[0]
    // from the same command line.
    std::wstring commandLine = quoted (application);

    for (const auto& argument : arguments)
        commandLine += L" " + quoted (wide (argument));

    auto envBlock = environmentWith (environment);
    const auto directory = wide (workingDirectory);

    // The pipes are made inheritable because the child is started with inheritance on. The
    // parent's three ends are then made non-inheritable again.
    SECURITY_ATTRIBUTES inheritable{ sizeof (SECURITY_ATTRIBUTES), nullptr, TRUE };
    HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr, errRead = nullptr,
           errWrite = nullptr;

    // The guard is held until the constructor returns, which covers making the pipes, starting the
    // child and closing its ends.
    const std::lock_guard<std::mutex> guard (startLock());

    if (! CreatePipe (&inRead, &inWrite, &inheritable, 0) || ! CreatePipe (&outRead, &outWrite, &inheritable, 0) ||
        ! CreatePipe (&errRead, &errWrite, &inheritable, 0))
    {
        startError = "cannot make pipes: error " + std::to_string (GetLastError());

        for (HANDLE h : { inRead, inWrite, outRead, outWrite, errRead, errWrite })
            if (h != nullptr)
                CloseHandle (h);

        return;
    }

    // Only the child's ends are inherited.
    for (HANDLE h : { inWrite, outRead, errRead })
        SetHandleInformation (h, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof (startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION started{};

    const bool ok = createProcessRetrying (application.c_str(), commandLine.data(), true,
                                           CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, envBlock.data(),
                                           directory.empty() ? nullptr : directory.c_str(), &startup, &started);
    // The error is saved before CloseHandle can overwrite it.
    const auto startFailure = GetLastError();
    // The parent drops the child's ends, so the readers see a broken pipe when the child and
    // anything it started have ended.
    CloseHandle (inRead);
    CloseHandle (outWrite);
    CloseHandle (errWrite);

    if (! ok)
    {
        startError = "cannot start " + program + ": error " + std::to_string (startFailure);

        for (HANDLE h : { inWrite, outRead, errRead })
            CloseHandle (h);

        return;
    }

    CloseHandle (started.hThread);
    process = started.hProcess;
    input = inWrite;
    // This copy of the output's state is compared with the readers' own in readSome; a difference
    // means the output closed since the last hand-over.
    outputOpen = true;
    readers = std::make_unique<Readers>();
    readers->outputThread =
        std::thread (&Readers::read, readers.get(), outRead, &Readers::output, &Readers::outputOpen);
    readers->errorThread = std::thread (&Readers::read, readers.get(), errRead, &Readers::error, &Readers::errorOpen);
}

ChildProcess::~ChildProcess()
{
    if (process != nullptr)
        kill();

    closeHandle (input);
    readers.reset(); // the child's end is gone, so both readers end
}

void ChildProcess::write (const std::string& text)
{
    size_t done = 0;

    while (input != nullptr && done < text.size())
    {
        DWORD written = 0;

        // written == 0 keeps the loop from spinning. WriteFile fails once the child has closed its
        // input.
        if (! WriteFile (input, text.data() + done, (DWORD) (text.size() - done), &written, nullptr) || written == 0)
            break;

        done += written;
    }
}

void ChildProcess::closeInput()
{
    closeHandle (input);
}

bool ChildProcess::readSome (int timeoutMs)
{
    // There are no readers when the start failed, so nothing can arrive.
    if (readers == nullptr)
        return false;

    std::unique_lock<std::mutex> guard (readers->lock);
    const auto ready = [this]
    {
        // The predicate wakes for new data, for a change in the output's open state (so readLine
        // learns of the close even without data), or for both outputs closed (so the wait ends at
        // once).
        return ! readers->output.empty() || ! readers->error.empty() || readers->outputOpen != outputOpen ||
               (! readers->outputOpen && ! readers->errorOpen);
    };

    // wait_for with a predicate returns the predicate's value when the timeout comes.
    if (! readers->arrived.wait_for (guard, std::chrono::milliseconds (timeoutMs), ready))
        return false;

    // With both outputs closed and nothing new, this gives false, which ends readLine.
    const bool any = ! readers->output.empty() || ! readers->error.empty() || readers->outputOpen != outputOpen;
    outputBuffer += readers->output;
    errorBuffer += readers->error;
    readers->output.clear();
    readers->error.clear();
    outputOpen = readers->outputOpen;
    return any;
}

void ChildProcess::waitForEnd (std::chrono::steady_clock::time_point deadline, ProcessResult& result)
{
    const auto left = [&]
    {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
        return ms > 0 ? (DWORD) ms : (DWORD) 0;
    };

    if (process != nullptr)
    {
        // The process handle is signalled when the child ends. The exit code is the child's own,
        // or an exception code if one ended it.
        if (WaitForSingleObject (process, left()) == WAIT_OBJECT_0)
        {
            DWORD code = 0;
            GetExitCodeProcess (process, &code);
            result.exitCode = (int) code;
            closeHandle (process);
        }
        else
        {
            result.timedOut = true;
            // At the deadline the child is killed and exitCode stays -1.
            kill();
        }
    }

    // The child has ended: its outputs close unless a process it started still holds them.
    while (readers != nullptr && left() > 0)
    {
        // readSome moves whatever arrived into the buffers. The loop stops once both pipes are
        // closed and nothing is left to hand over, or when the deadline passes.
        readSome ((int) left());
        const std::lock_guard<std::mutex> guard (readers->lock);

        if (! readers->outputOpen && ! readers->errorOpen && readers->output.empty() && readers->error.empty())
            break;
    }
}

bool ChildProcess::outputClosed() const noexcept
{
    return ! outputOpen;
}

unsigned long ChildProcess::processId() const
{
    // The handle is cleared when the child ends or is killed, so 0 stands for no running child.
    return process != nullptr ? GetProcessId (process) : 0;
}

void ChildProcess::kill()
{
    // Exit code 1 is passed to TerminateProcess. The infinite wait makes sure the child has ended
    // before its handle is closed and process becomes nullptr.
    TerminateProcess (process, 1);
    WaitForSingleObject (process, INFINITE);
    closeHandle (process);
}

#endif
