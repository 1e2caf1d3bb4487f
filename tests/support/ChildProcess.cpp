/*
 * Runs a program as a child process through pipes for its standard input, output and error,
 * started with posix_spawn. A failure to make pipes or to spawn is not thrown; the text goes into
 * startError, and finish reports it as exit code 127. readLine and finish take output through
 * readSome, which polls both pipes, and drain, which appends to outputBuffer or errorBuffer and
 * closes a descriptor at end of file. finish first closes input, then waitForEnd reads until both
 * outputs close and reaps the child, killing it once the deadline passes.
 */
#include "ChildProcess.h"

#include <chrono>

namespace
{
    using Clock = std::chrono::steady_clock;

    // finish reports this exit code, with startError as the standard error, for a child that never
    // started.
    constexpr int cannotStart = 127; // as a shell reports a program it cannot run

    // The result is clamped at 0: a deadline 30 ms ahead gives 30, and one 5 ms past gives 0, so
    // poll returns at once and the loops in waitForEnd stop.
    int remainingMs (Clock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
        return left > 0 ? (int) left : 0;
    }
} // namespace

#if ! defined(_WIN32) // ChildProcessWindows.cpp there

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{

    // The descriptor is set to -1 afterwards, so a second call does nothing and every "fd >= 0"
    // check elsewhere sees it as closed.
    void closeFd (int& fd)
    {
        if (fd >= 0)
            ::close (fd);

        fd = -1;
    }

    // Reads what is there into buffer, closing fd at end of file.
    void drain (int& fd, std::string& buffer)
    {
        char chunk[65536];
        // One read per call. poll has just reported the descriptor, so this returns without
        // waiting. EINTR leaves it open for the next poll, and any other error closes it as if at
        // end of file.
        const auto n = ::read (fd, chunk, sizeof (chunk));

        if (n > 0)
            buffer.append (chunk, (size_t) n);
        else if (n == 0 || errno != EINTR)
            closeFd (fd);
    }

    // The inherited environment with @p changes applied, as "NAME=value" entries.
    std::vector<std::string> environmentWith (const ChildProcess::Environment& changes)
    {
        std::vector<std::string> entries;

        for (char** e = environ; *e != nullptr; ++e)
        {
            const std::string entry (*e);

            // An entry with no '=' makes find return npos, so its whole text is taken as the name.
            // Any inherited entry whose name appears in changes is dropped here.
            if (changes.count (entry.substr (0, entry.find ('='))) == 0)
                entries.push_back (entry);
        }

        // Only non-empty values come back, so {"HOME", ""} removes HOME from the child's
        // environment.
        for (const auto& [name, value] : changes)
            if (! value.empty())
                entries.push_back (name + "=" + value);

        return entries;
    }

    // The pointers point into the strings' own buffers, so each vector of strings has to outlive
    // its pointers until posix_spawn returns. The final nullptr ends argv and envp.
    std::vector<char*> pointersTo (std::vector<std::string>& strings)
    {
        std::vector<char*> pointers;

        for (auto& s : strings)
            pointers.push_back (s.data());

        pointers.push_back (nullptr);
        return pointers;
    }
} // namespace

ChildProcess::ChildProcess (const std::string& program, const std::vector<std::string>& arguments,
                            const std::string& workingDirectory, const Environment& environment)
{
    // A child that has ended must not kill the test through a write to its input.
    std::signal (SIGPIPE, SIG_IGN);

    int in[2] = { -1, -1 }, out[2] = { -1, -1 }, err[2] = { -1, -1 };

    // O_CLOEXEC keeps the child from holding the parent's ends open. The dup2 actions give the
    // child descriptors 0, 1 and 2 without that flag.
    if (::pipe2 (in, O_CLOEXEC) != 0 || ::pipe2 (out, O_CLOEXEC) != 0 || ::pipe2 (err, O_CLOEXEC) != 0)
    {
        startError = std::string ("cannot make pipes: ") + std::strerror (errno);

        // closeFd skips the ends that are still -1, so this closes whatever pipes were made before
        // the failure.
        for (int* fd : { &in[0], &in[1], &out[0], &out[1], &err[0], &err[1] })
            closeFd (*fd);

        return;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, in[0], 0);
    posix_spawn_file_actions_adddup2 (&actions, out[1], 1);
    posix_spawn_file_actions_adddup2 (&actions, err[1], 2);

    if (! workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np (&actions, workingDirectory.c_str());

    std::vector<std::string> argStrings{ program };
    argStrings.insert (argStrings.end(), arguments.begin(), arguments.end());
    auto argv = pointersTo (argStrings);
    auto envStrings = environmentWith (environment);
    auto envp = pointersTo (envStrings);

    // The child starts with the stop signals at their defaults and none blocked, whatever
    // the shell that started the tests left ignored (a background job ignores SIGINT), and
    // with SIGPIPE at its default too, which this process ignores.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t defaults, none;
    sigemptyset (&defaults);
    sigemptyset (&none);

    for (int number : { SIGINT, SIGTERM, SIGHUP, SIGPIPE })
        sigaddset (&defaults, number);

    posix_spawnattr_setsigdefault (&attributes, &defaults);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // posix_spawn returns its error number rather than setting errno, so strerror takes spawned
    // below.
    const auto spawned = posix_spawn (&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);
    ::close (in[0]);
    ::close (out[1]);
    ::close (err[1]);
    // The child's ends were closed just above, even on failure, so the parent sees end of file
    // once the child's copies close.
    inputFd = in[1];
    outputFd = out[0];
    errorFd = err[0];

    if (spawned != 0)
    {
        // Clearing pid keeps the destructor and waitForEnd from killing or waiting for a process
        // that does not exist.
        pid = -1;
        startError = "cannot start " + program + ": " + std::strerror (spawned);
        closeFd (inputFd);
        closeFd (outputFd);
        closeFd (errorFd);
    }
}

ChildProcess::~ChildProcess()
{
    if (pid > 0)
        kill();

    closeFd (inputFd);
    closeFd (outputFd);
    closeFd (errorFd);
}

void ChildProcess::write (const std::string& text)
{
    size_t done = 0;

    // Partial writes are continued from where they stopped. Because SIGPIPE is ignored, a child
    // that has closed its input makes write fail instead of ending the test, and the loop stops.
    while (inputFd >= 0 && done < text.size())
    {
        const auto n = ::write (inputFd, text.data() + done, text.size() - done);

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            break;

        done += (size_t) n;
    }
}

void ChildProcess::closeInput()
{
    closeFd (inputFd);
}

bool ChildProcess::readSome (int timeoutMs)
{
    pollfd fds[2];
    nfds_t count = 0;

    for (int fd : { outputFd, errorFd })
        if (fd >= 0)
            fds[count++] = { fd, POLLIN, 0 };

    // With both outputs closed there is nothing to poll. A timeout (0) or an error such as EINTR
    // (-1) also gives false.
    if (count == 0 || ::poll (fds, count, timeoutMs) <= 0)
        return false;

    for (nfds_t i = 0; i < count; ++i)
    {
        // Hang-up and error are drained as well, so read returns 0 or fails and the descriptor
        // gets closed; otherwise poll would keep reporting it.
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            continue;

        if (fds[i].fd == outputFd)
            drain (outputFd, outputBuffer);
        else
            drain (errorFd, errorBuffer);
    }

    return true;
}

void ChildProcess::waitForEnd (std::chrono::steady_clock::time_point deadline, ProcessResult& result)
{
    // Both outputs are read to their end before the child is reaped, so a child blocked on a full
    // pipe can still finish writing.
    while ((outputFd >= 0 || errorFd >= 0) && remainingMs (deadline) > 0)
        readSome (remainingMs (deadline));

    int status = 0;

    while (pid > 0)
    {
        // The loop polls with WNOHANG every millisecond until the child ends or the deadline
        // passes. A child ended by signal 9 gives 128 + 9 = 137. After a kill, pid is -1, the loop
        // ends, and exitCode stays -1.
        if (::waitpid (pid, &status, WNOHANG) == pid)
        {
            pid = -1;
            result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
        }
        else if (remainingMs (deadline) == 0)
        {
            result.timedOut = true;
            kill();
        }
        else
        {
            ::usleep (1000);
        }
    }
}

bool ChildProcess::outputClosed() const noexcept
{
    return outputFd < 0;
}

void ChildProcess::closeOutput()
{
    closeFd (outputFd);
}

void ChildProcess::sendSignal (int number)
{
    if (pid > 0)
        ::kill (pid, number);
}

// The blocking waitpid reaps the killed child, so no zombie remains and pid can be cleared.
void ChildProcess::kill()
{
    ::kill (pid, SIGKILL);
    ::waitpid (pid, nullptr, 0);
    pid = -1;
}

#endif

bool ChildProcess::readLine (std::string& line, int timeoutMs)
{
    // The deadline is fixed once, so several readSome calls together wait no longer than
    // timeoutMs.
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);

    for (;;)
    {
        // Lines already buffered come out even after output has closed. A last fragment without a
        // newline stays in outputBuffer for finish to return.
        const auto newline = outputBuffer.find ('\n');

        if (newline != std::string::npos)
        {
            line = outputBuffer.substr (0, newline);
            outputBuffer.erase (0, newline + 1);
            return true;
        }

        if (outputClosed() || ! readSome (remainingMs (deadline)))
            return false;
    }
}

ProcessResult ChildProcess::finish (int timeoutMs)
{
    // Input is closed first, so a child that reads until end of input can end.
    closeInput();
    ProcessResult result;

    if (! startError.empty())
    {
        result.exitCode = cannotStart;
        result.standardError = startError + "\n";
        return result;
    }

    waitForEnd (Clock::now() + std::chrono::milliseconds (timeoutMs), result);
    result.standardOutput = std::move (outputBuffer);
    result.standardError = std::move (errorBuffer);
    return result;
}

ProcessResult runProcess (const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& workingDirectory, const ChildProcess::Environment& environment,
                          const std::string& input, int timeoutMs)
{
    ChildProcess process (program, arguments, workingDirectory, environment);
    // The whole input is written before finish closes the pipe and collects the outputs.
    process.write (input);
    return process.finish (timeoutMs);
}
