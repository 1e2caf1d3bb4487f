/*
 * Runs a sweep's cases in child processes that re-execute this program, a bounded number at a
 * time, and gathers their outcomes into one Result. Cases are cut into batches held in a queue of
 * jobs; each child takes one batch, reports "S" and "R" lines through a pipe, and writes its
 * stderr to a temporary file. The main loop starts children up to the job count, polls their
 * pipes, turns complete lines into counts and failures, kills a child that stays silent past
 * caseSeconds, and settles each child it reaps. Settling uses how far the child got to requeue the
 * rest of its batch, rerun the dying case alone, or record a note, with the cause taken from the
 * sanitizer report in the stderr file.
 */
#include "SweepRunner.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    using Clock = std::chrono::steady_clock;

    // One entry of the work queue: the case indices one child renders, in ascending order.
    struct Job
    {
        std::vector<int> cases;
        // Set for a rerun of a case that was current when its batch died; such a job holds exactly
        // one case.
        bool alone = false;        ///< a case run again by itself
        std::string firstFinding;  ///< what its batch died of
    };

    // The parent's view of one running child, keyed by its pid in the children map.
    struct Child
    {
        Job job;
        // Read end of the child's report pipe, non-blocking while the child runs.
        int fd = -1;
        std::string stderrPath;
        // Bytes received but not yet ending in a newline; consume removes only complete lines.
        std::string pending;
        // Count of "R" lines received, which is also the position in job.cases of the next case,
        // since a child renders its batch in order.
        size_t reported = 0;
        // The case of the last "S" line, or -1 once its "R" line arrives, so a death with -1
        // happened outside any case.
        int current = -1;
        bool hung = false;
        // Reset at every complete line; the hang check measures silence from here.
        Clock::time_point lastProgress;
    };

    double secondsSince (Clock::time_point t)
    {
        return std::chrono::duration<double> (Clock::now() - t).count();
    }

    std::string readFile (const std::string& path)
    {
        std::ifstream in (path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Checks in a fixed order: a hung child was killed with SIGKILL, so it must be tested first or
    // it would read as a crash; a sanitizer report comes next because it names the fault itself,
    // and only then the bare signal or exit code.
    std::string describeDeath (int status, const Child& child, double caseSeconds)
    {
        if (child.hung)
            return "hung: no end after " + std::to_string ((int) caseSeconds) + " s";

        const auto report = summariseSanitizerReport (readFile (child.stderrPath));
        if (! report.empty())
            return report;

        if (WIFSIGNALED (status))
        {
            // sigabbrev_np gives the name without its prefix, so SIGSEGV yields "crashed
            // (SIGSEGV)"; for a signal it cannot name it returns null and the number is used.
            const char* name = sigabbrev_np (WTERMSIG (status));
            return std::string ("crashed (SIG") + (name != nullptr ? name : std::to_string (WTERMSIG (status)).c_str()) + ")";
        }

        return "exited with code " + std::to_string (WEXITSTATUS (status));
    }
} // namespace

std::string summariseSanitizerReport (const std::string& text)
{
    std::istringstream lines (text);
    std::string line;
    std::string finding;
    std::string access;
    bool asan = false;

    // Example: "src/x/Foo.cpp:12:3: runtime error: division by zero" becomes
    // "UndefinedBehaviorSanitizer: division by zero at Foo.cpp:12".
    static const std::regex ubsan (R"(^(\S+?):(\d+):\d+: runtime error: (.*)$)");
    // Matches a stack frame such as "#3 0x55d0 in Foo::bar(int) /src/Foo.cpp:42:7", capturing the
    // function, the path and the line.
    static const std::regex frame (R"(^\s*#\d+ 0x[0-9a-f]+ in (\S+)(?:\(.*\))? (\S+?):(\d+)(?::\d+)?$)");
    std::smatch m;

    while (std::getline (lines, line))
    {
        // An undefined-behaviour line ends the scan at once, but only if no AddressSanitizer
        // finding came first.
        if (finding.empty() && std::regex_match (line, m, ubsan))
        {
            // When the path has no slash, rfind gives npos and npos + 1 wraps to 0, keeping the
            // whole path.
            const auto file = m[1].str().substr (m[1].str().rfind ('/') + 1);
            return "UndefinedBehaviorSanitizer: " + m[3].str() + " at " + file + ":" + m[2].str();
        }

        const auto at = line.find ("ERROR: AddressSanitizer: ");
        if (finding.empty() && at != std::string::npos)
        {
            // Dropping the seven characters of "ERROR: " and then the address part turns "ERROR:
            // AddressSanitizer: SEGV on unknown address 0x0" into "AddressSanitizer: SEGV"; the
            // two searches differ because " on address" does not occur inside " on unknown
            // address".
            finding = line.substr (at + 7);
            const auto address = finding.find (" on address");
            if (address != std::string::npos)
                finding.resize (address);
            const auto unknown = finding.find (" on unknown address");
            if (unknown != std::string::npos)
                finding.resize (unknown);
            asan = true;
            continue;
        }

        // The first access line, such as "READ of size 4 at 0x...", is kept up to " at ".
        if (asan && access.empty() && (line.rfind ("READ of size", 0) == 0 || line.rfind ("WRITE of size", 0) == 0))
            access = line.substr (0, line.find (" at "));
        if (asan && access.empty() && line.find ("The signal is caused by a") != std::string::npos)
            access = line.find ("WRITE") != std::string::npos ? "a write" : "a read";

        // The first frame outside the sanitizer completes the summary; with no such frame, the
        // loop ends and only the finding is returned.
        if (asan && std::regex_match (line, m, frame))
        {
            const auto function = m[1].str();
            const auto path = m[2].str();

            // The sanitizer's own interceptors are not where the fault is.
            if (path.find ("sanitizer_common") != std::string::npos || path.find ("/asan/") != std::string::npos ||
                function.rfind ("__", 0) == 0)
                continue;

            const auto file = path.substr (path.rfind ('/') + 1);
            return finding + (access.empty() ? "" : " (" + access + ")") + " in " + function + " " + file + ":" + m[3].str();
        }
    }

    return finding;
}

namespace
{
    // Collapses runs of consecutive indices, so {3, 4, 5, 6, 7, 9} becomes "3-7,9"; parseBatch
    // undoes it.
    std::string formatBatch (const std::vector<int>& cases)
    {
        std::string text;
        for (size_t i = 0; i < cases.size();)
        {
            size_t j = i;
            while (j + 1 < cases.size() && cases[j + 1] == cases[j] + 1)
                ++j;
            text += (text.empty() ? "" : ",") + std::to_string (cases[i]);
            if (j > i)
                text += "-" + std::to_string (cases[j]);
            i = j + 1;
        }
        return text;
    }
} // namespace

// An empty text gives no cases; a range without a dash is a single case.
std::vector<int> parseBatch (const std::string& batch)
{
    std::vector<int> cases;
    std::istringstream ranges (batch);
    std::string range;
    while (std::getline (ranges, range, ','))
    {
        const auto dash = range.find ('-');
        const int first = std::atoi (range.c_str());
        const int last = dash == std::string::npos ? first : std::atoi (range.c_str() + dash + 1);
        for (int i = first; i <= last; ++i)
            cases.push_back (i);
    }
    return cases;
}

SweepRunner::Result SweepRunner::run (int numCases, const Options& options, const ChildArguments& childArguments,
                                      const std::function<void (const Failure&)>& onFailure)
{
    Result result;
    std::deque<Job> queue;
    const auto started = Clock::now();

    // Example: 1200 cases with a batchSize of 500 make batches 0-499, 500-999 and 1000-1199.
    for (int first = 0; first < numCases; first += options.batchSize)
    {
        Job job;
        for (int i = first; i < std::min (numCases, first + options.batchSize); ++i)
            job.cases.push_back (i);
        queue.push_back (std::move (job));
    }

    std::map<pid_t, Child> children;
    int serial = 0;

    // Reports each failure the moment it is recorded, not at the end of the run.
    const auto fail = [&] (int caseIndex, const std::string& what)
    {
        result.failures.push_back ({ caseIndex, what });
        onFailure (result.failures.back());
    };

    const auto consume = [&] (Child& child)
    {
        size_t newline;
        while ((newline = child.pending.find ('\n')) != std::string::npos)
        {
            const auto line = child.pending.substr (0, newline);
            child.pending.erase (0, newline + 1);
            // Any complete line counts as progress, so a child that keeps reporting is never taken
            // for hung.
            child.lastProgress = Clock::now();

            if (line.rfind ("S ", 0) == 0)
            {
                child.current = std::atoi (line.c_str() + 2);
                continue;
            }

            if (line.rfind ("R ", 0) != 0)
                continue;

            std::istringstream fields (line.substr (2));
            int index = 0;
            std::string outcome;
            fields >> index >> outcome;
            std::string detail;
            std::getline (fields, detail);
            if (! detail.empty() && detail[0] == ' ')
                detail.erase (0, 1);

            child.current = -1;
            ++child.reported;

            // A lone rerun that does not die and gives no non-finite output reports the batch's
            // cause against this case, noted as depending on the cases run before it.
            if (child.job.alone && ! child.job.firstFinding.empty() && outcome != "nonfinite")
            {
                // By itself the case ends: what killed its batch needed the cases before it.
                fail (index, child.job.firstFinding + " (only after the cases before it in its batch)");
                continue;
            }

            if (outcome == "ok")
                ++result.rendered;
            else if (outcome == "refused")
                ++result.refused;
            else if (outcome == "notstarted")
                ++result.notStarted;
            else
            {
                // Any outcome other than the three named ones is a rendered case whose output was
                // not finite; the detail text goes into the failure.
                ++result.rendered;
                fail (index, "non-finite output: " + detail);
            }
        }
    };

    const auto drain = [&] (Child& child)
    {
        char buffer[65536];
        ssize_t n;
        // Reads until end of file (0) or, in non-blocking mode, until nothing is waiting (-1).
        while ((n = read (child.fd, buffer, sizeof (buffer))) > 0)
            child.pending.append (buffer, (size_t) n);
        consume (child);
    };

    const auto settle = [&] (pid_t pid, int status)
    {
        auto found = children.find (pid);
        if (found == children.end())
            return;

        // The entry is moved out before erasing, since the child's fields are still needed below.
        Child child = std::move (found->second);
        children.erase (found);

        // In blocking mode the read goes on to end of file, so every line the child wrote is
        // consumed before its death is judged.
        fcntl (child.fd, F_SETFL, 0);
        drain (child);
        close (child.fd);

        const bool clean = ! child.hung && WIFEXITED (status) && WEXITSTATUS (status) == 0;

        // Every case reported: the death came at teardown, so it becomes a note rather than a
        // failure.
        if (child.reported == child.job.cases.size())
        {
            if (! clean)
                result.notes.push_back ("a world's teardown after the cases " + formatBatch (child.job.cases) + ": " +
                                        describeDeath (status, child, options.caseSeconds));
        }
        else
        {
            const auto what = describeDeath (status, child, options.caseSeconds);

            if (child.current < 0)
            {
                // It died before its first case or between two: its boot or a freed synth.
                result.notes.push_back ("a child outside any case (after " + std::to_string (child.reported) +
                                        " cases of its batch): " + what);
                // Exit code 3 before any case is read as a failed server boot, and the whole batch
                // is counted as not run.
                if (child.reported == 0 && WIFEXITED (status) && WEXITSTATUS (status) == 3)
                {
                    result.notes.push_back ("the server did not boot");
                    result.notRun += (int) child.job.cases.size();
                }
                else
                {
                    Job rest;
                    rest.cases.assign (child.job.cases.begin() + (long) child.reported, child.job.cases.end());
                    // Example: a batch of 10 that reported 4 requeues its last 6 cases at the
                    // front; a child that reported none is not retried, which keeps a batch that
                    // always dies at boot from looping forever.
                    if (! rest.cases.empty() && child.reported > 0)
                        queue.push_front (std::move (rest));
                    else
                        result.notRun += (int) rest.cases.size();
                }
            }
            else if (child.job.alone || child.reported == 0)
            {
                // The first case of its child: it failed by itself.
                fail (child.current, what);
                Job rest;
                const auto at = std::find (child.job.cases.begin(), child.job.cases.end(), child.current);
                if (at != child.job.cases.end())
                    rest.cases.assign (at + 1, child.job.cases.end());
                if (! rest.cases.empty())
                    queue.push_front (std::move (rest));
            }
            else
            {
                const auto at = std::find (child.job.cases.begin(), child.job.cases.end(), child.current);
                Job rest;
                if (at != child.job.cases.end())
                    rest.cases.assign (at + 1, child.job.cases.end());
                if (! rest.cases.empty())
                    queue.push_front (std::move (rest));

                // Pushed after the rest so that it is at the front: the lone rerun starts before
                // the remainder of the batch.
                Job alone;
                alone.cases = { child.current };
                alone.alone = true;
                alone.firstFinding = what;
                queue.push_front (std::move (alone));
            }
        }

        // The stderr file is removed only after describeDeath has read it.
        std::remove (child.stderrPath.c_str());
    };

    while (! queue.empty() || ! children.empty())
    {
        const bool timeUp = options.timeLimit > 0 && secondsSince (started) > options.timeLimit;

        if (timeUp)
        {
            // Once the time limit passes, queued cases are counted as not run and dropped, while
            // children already running may finish.
            for (const auto& job : queue)
                result.notRun += (int) job.cases.size();
            queue.clear();
        }

        while (! queue.empty() && (int) children.size() < options.jobs)
        {
            Job job = std::move (queue.front());
            queue.pop_front();

            int fds[2];
            // O_CLOEXEC keeps each pipe from leaking into the other children started later.
            if (pipe2 (fds, O_CLOEXEC) != 0)
            {
                std::perror ("pipe");
                std::exit (2);
            }

            const auto stderrPath = "/tmp/keldra-sweep-" + std::to_string (getpid()) + "-" + std::to_string (serial++) + ".err";
            const auto arguments = childArguments (formatBatch (job.cases));
            std::vector<char*> argv;
            for (const auto& a : arguments)
                argv.push_back (const_cast<char*> (a.c_str()));
            argv.push_back (nullptr);

            // Flushing before fork keeps buffered output from being written twice, once by each
            // process.
            std::fflush (stdout);
            std::fflush (stderr);
            const pid_t pid = fork();

            if (pid == 0)
            {
                const int quiet = open ("/dev/null", O_WRONLY);
                dup2 (quiet, STDOUT_FILENO);
                const int errors = open (stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                dup2 (errors, STDERR_FILENO);
                // The copy made by dup2 does not carry the close-on-exec flag, so the report pipe
                // survives execv as childReportFd.
                dup2 (fds[1], childReportFd);
                if (fds[0] != childReportFd)
                    close (fds[0]);
                if (fds[1] != childReportFd)
                    close (fds[1]);
                // /proc/self/exe runs this same program again; should execv fail, _exit gives code
                // 5 without running the parent's exit handlers.
                execv ("/proc/self/exe", argv.data());
                _exit (5);
            }

            // Closing the parent's write end lets the read end reach end of file once the child
            // exits.
            close (fds[1]);
            fcntl (fds[0], F_SETFL, O_NONBLOCK);
            Child child;
            child.job = std::move (job);
            child.fd = fds[0];
            child.stderrPath = stderrPath;
            child.lastProgress = Clock::now();
            children.emplace (pid, std::move (child));
        }

        std::vector<pollfd> polled;
        for (auto& [pid, child] : children)
            polled.push_back ({ child.fd, POLLIN, 0 });
        // The 200 ms timeout makes the hang checks and reaping below run even while every child is
        // silent.
        poll (polled.data(), (nfds_t) polled.size(), 200);

        for (auto& [pid, child] : children)
        {
            drain (child);

            // Booting under the sanitizers on a loaded machine is slow too: the same bound.
            if (! child.hung && secondsSince (child.lastProgress) > options.caseSeconds)
            {
                child.hung = true;
                // hung is set once, so the kill is sent once; the child is settled later when
                // waitpid reaps it.
                kill (pid, SIGKILL);
            }
        }

        int status = 0;
        pid_t pid;
        // WNOHANG reaps every child that has already ended, without waiting for the others.
        while ((pid = waitpid (-1, &status, WNOHANG)) > 0)
            settle (pid, status);
    }

    return result;
}
