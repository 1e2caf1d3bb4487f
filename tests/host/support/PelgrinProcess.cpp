/*
 * Runs pelgrin as a child through three pipes and collects what it prints. The constructor
 * connects the child's standard input, output and error to pipes and keeps the parent's ends.
 * `write` and `closeInput` feed standard input. `readLine` and `finish` take output through
 * `readSome`, which polls both output pipes together into buffers. `finish` closes input and reads
 * both pipes until they end or the deadline passes, then reaps the child, killing it on timeout.
 * The destructor kills a child that has not been reaped, so a failed test leaves no process
 * behind.
 */
#include "PelgrinProcess.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The test's own environment, copied into the child's before the extra entries.
extern char** environ;

namespace
{
    using Clock = std::chrono::steady_clock;

    // Clamped at 0 because a negative timeout makes poll wait forever, which would defeat the
    // deadline.
    int remainingMs (Clock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
        return left > 0 ? (int) left : 0;
    }

    // Sets the descriptor to -1, so calling it twice is harmless and the other methods can test
    // `fd >= 0` for "still open".
    void closeFd (int& fd)
    {
        if (fd >= 0)
            ::close (fd);

        fd = -1;
    }

    // Reads what is there into buffer; false at end of file.
    bool drain (int& fd, std::string& buffer)
    {
        char chunk[65536];
        const auto n = ::read (fd, chunk, sizeof (chunk));

        if (n > 0)
        {
            buffer.append (chunk, (size_t) n);
            return true;
        }

        // An interrupted read is not the end, so the descriptor stays open; end of file (0) or any
        // other error closes it, and callers treat that as the end of that stream.
        if (n < 0 && errno == EINTR)
            return true;

        closeFd (fd);
        return false;
    }
} // namespace

std::string pelgrinPath()
{
    return PELGRIN_BINARY;
}

PelgrinProcess::PelgrinProcess (const std::vector<std::string>& args, const std::string& workingDirectory,
                                const std::vector<std::string>& extraEnvironment)
{
    // A child that has ended must not kill the test through a write to its input.
    std::signal (SIGPIPE, SIG_IGN);

    int in[2], out[2], err[2];

    // O_CLOEXEC keeps the parent's pipe ends out of the child; the dup2 copies onto 0, 1 and 2 do
    // not carry the flag, so only those survive the exec.
    if (::pipe2 (in, O_CLOEXEC) != 0 || ::pipe2 (out, O_CLOEXEC) != 0 || ::pipe2 (err, O_CLOEXEC) != 0)
        throw std::runtime_error ("pipe failed");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, in[0], 0);
    posix_spawn_file_actions_adddup2 (&actions, out[1], 1);
    posix_spawn_file_actions_adddup2 (&actions, err[1], 2);

    if (! workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np (&actions, workingDirectory.c_str());

    // posix_spawn takes argv[0] as the path to run, with no PATH search, so the program path is
    // both the file and the first argument.
    std::vector<std::string> argStrings{ pelgrinPath() };
    argStrings.insert (argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;

    for (auto& a : argStrings)
        argv.push_back (a.data());

    argv.push_back (nullptr);

    std::vector<std::string> envStrings;

    for (char** e = environ; *e != nullptr; ++e)
        envStrings.emplace_back (*e);

    envStrings.insert (envStrings.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<char*> envp;

    for (auto& e : envStrings)
        envp.push_back (e.data());

    envp.push_back (nullptr);

    // posix_spawn returns its error number instead of setting errno, hence strerror on the result.
    const auto spawned = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    // The parent closes the child's ends even on failure; if out[1] or err[1] stayed open here,
    // reads would never see end of file after the child exits.
    posix_spawn_file_actions_destroy (&actions);
    ::close (in[0]);
    ::close (out[1]);
    ::close (err[1]);
    inputFd = in[1];
    outputFd = out[0];
    errorFd = err[0];

    if (spawned != 0)
        throw std::runtime_error (std::string ("cannot start pelgrin: ") + std::strerror (spawned));
}

PelgrinProcess::~PelgrinProcess()
{
    if (pid > 0)
        kill();

    closeFd (inputFd);
    closeFd (outputFd);
    closeFd (errorFd);
}

void PelgrinProcess::write (const std::string& text)
{
    size_t done = 0;

    // A write that fails (with SIGPIPE ignored, EPIPE once the child is gone) stops the loop and
    // drops the rest of the text.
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

void PelgrinProcess::closeInput()
{
    closeFd (inputFd);
}

bool PelgrinProcess::readSome (int timeoutMs)
{
    // Both outputs are read together, so a child that fills its error pipe while the test waits
    // for a line on standard output cannot block.
    pollfd fds[2];
    nfds_t count = 0;

    for (int fd : { outputFd, errorFd })
        if (fd >= 0)
            fds[count++] = { fd, POLLIN, 0 };

    if (count == 0 || ::poll (fds, count, timeoutMs) <= 0)
        return false;

    for (nfds_t i = 0; i < count; ++i)
    {
        // POLLHUP and POLLERR are read as well so that the read sees end of file and closes the
        // descriptor; otherwise poll would keep reporting it.
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            continue;

        if (fds[i].fd == outputFd)
            drain (outputFd, outputBuffer);
        else
            drain (errorFd, errorBuffer);
    }

    return true;
}

bool PelgrinProcess::readLine (std::string& line, int timeoutMs)
{
    // The deadline is fixed once, so several partial reads cannot stretch the total wait beyond
    // timeoutMs.
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);

    for (;;)
    {
        const auto newline = outputBuffer.find ('\n');

        if (newline != std::string::npos)
        {
            line = outputBuffer.substr (0, newline);
            outputBuffer.erase (0, newline + 1);
            return true;
        }

        // Text after the last newline stays in outputBuffer when the stream ends and is returned
        // as Result.output by finish.
        if (outputFd < 0 || ! readSome (remainingMs (deadline)))
            return false;
    }
}

PelgrinProcess::Result PelgrinProcess::finish (int timeoutMs)
{
    closeInput();
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);
    Result result;

    // Output is drained before waiting, because a child blocked on a full pipe would never exit.
    while ((outputFd >= 0 || errorFd >= 0) && remainingMs (deadline) > 0)
        readSome (remainingMs (deadline));

    int status = 0;

    for (;;)
    {
        // WNOHANG, polled once a millisecond, lets the shared deadline apply; a blocking waitpid
        // could not time out.
        const auto waited = ::waitpid (pid, &status, WNOHANG);

        if (waited == pid)
        {
            pid = -1;
            break;
        }

        if (remainingMs (deadline) == 0)
        {
            result.timedOut = true;
            kill();
            break;
        }

        ::usleep (1000);
    }

    // Only a normal exit sets exitCode; a child ended by a signal or killed on timeout leaves -1.
    if (! result.timedOut && WIFEXITED (status))
        result.exitCode = WEXITSTATUS (status);

    result.output = std::move (outputBuffer);
    result.errors = std::move (errorBuffer);
    return result;
}

void PelgrinProcess::kill()
{
    ::kill (pid, SIGKILL);
    ::waitpid (pid, nullptr, 0);
    pid = -1;
}

PelgrinProcess::Result PelgrinProcess::run (const std::vector<std::string>& args, const std::string& input,
                                            const std::string& workingDirectory,
                                            const std::vector<std::string>& extraEnvironment, int timeoutMs)
{
    PelgrinProcess process (args, workingDirectory, extraEnvironment);
    process.write (input);
    return process.finish (timeoutMs);
}
