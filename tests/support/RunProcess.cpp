/*
 * Runs a program as a child process through fork and execv, with its standard output and error
 * sent into two pipes. The parent reads both pipes until both close and then waits for the exit
 * status. drain reads the two pipes together, so a child stopped on one full pipe does not hold up
 * the other.
 */
#include "RunProcess.h"

#include <cerrno>
#include <cstdlib>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    void drain (int fdOut, int fdErr, std::string& out, std::string& err)
    {
        pollfd fds[2] = { { fdOut, POLLIN, 0 }, { fdErr, POLLIN, 0 } };
        std::string* sinks[2] = { &out, &err };
        int open = 2;

        while (open > 0)
        {
            // Waits with no time limit. A signal that interrupts poll only makes it retry, and any
            // other error stops the reading.
            if (poll (fds, 2, -1) < 0)
            {
                if (errno == EINTR)
                    continue;
                break;
            }

            for (int i = 0; i < 2; ++i)
            {
                if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                    continue;

                char chunk[65536];
                const auto n = read (fds[i].fd, chunk, sizeof (chunk));

                if (n > 0)
                {
                    sinks[i]->append (chunk, (size_t) n);
                }
                else
                {
                    // A read of zero (end of file) or an error closes that pipe and drops it from
                    // polling; the loop ends once both pipes are closed.
                    close (fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
    }
} // namespace

ProcessResult runProcess (const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& workingDirectory, const std::map<std::string, std::string>& environment)
{
    int outPipe[2], errPipe[2];
    ProcessResult result;

    // When a pipe cannot be made, the result keeps exitCode -1 and empty output.
    if (pipe (outPipe) != 0 || pipe (errPipe) != 0)
        return result;

    const pid_t pid = fork();

    if (pid == 0)
    {
        dup2 (outPipe[1], 1);
        dup2 (errPipe[1], 2);
        close (outPipe[0]);
        close (outPipe[1]);
        close (errPipe[0]);
        close (errPipe[1]);

        // A failed chdir or exec ends the child with code 127.
        if (! workingDirectory.empty() && chdir (workingDirectory.c_str()) != 0)
            _exit (127);

        // The changes apply only inside the child, so the test process's own environment stays as
        // it was.
        for (const auto& [name, value] : environment)
        {
            if (value.empty())
                unsetenv (name.c_str());
            else
                setenv (name.c_str(), value.c_str(), 1);
        }

        std::vector<char*> argv;
        argv.push_back (const_cast<char*> (program.c_str()));

        for (const auto& argument : arguments)
            argv.push_back (const_cast<char*> (argument.c_str()));

        argv.push_back (nullptr);
        // execv does not search PATH, so program must be a path to the executable.
        execv (program.c_str(), argv.data());
        _exit (127);
    }

    close (outPipe[1]);
    close (errPipe[1]);
    // The parent closes its write ends first; otherwise the pipes would never report end of file
    // and drain would not return.
    drain (outPipe[0], errPipe[0], result.standardOutput, result.standardError);

    int status = 0;
    waitpid (pid, &status, 0);
    // A child killed by a signal reports 128 plus the signal number, so signal 9 gives 137.
    result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    return result;
}
