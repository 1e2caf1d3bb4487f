#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#if ! defined(_WIN32)
#include <sys/types.h>
#endif

/** What a finished child process left behind. */
struct ProcessResult
{
    int exitCode = -1; // 128 + the signal when a signal ended it (on Windows the exception code); -1
                       // when killed at its deadline
    bool timedOut = false;
    std::string standardOutput; // what readLine has not taken
    std::string standardError;
};

/** A program run as a child process through real pipes: a test writes its standard input
    and reads its standard output line by line, and standard error is collected. A child
    that outlives its deadline is killed, so a hang fails the test instead of stalling it.
    On Windows the child is started with CreateProcessW, its arguments quoted as its C
    runtime splits them again, and its outputs are read by a thread each.
*/
class ChildProcess
{
public:
    /** Variables added to the inherited environment; an empty value unsets one. */
    using Environment = std::map<std::string, std::string>;

    /** How long finish waits by default: below ctest's limit for a whole test. */
    static constexpr int defaultTimeoutMs = 240000;

    /** Starts @p program with @p arguments in @p workingDirectory (the current one when
        empty). A program that cannot be started ends at once with exit code 127 and the
        reason on its standard error.
    */
    ChildProcess (const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& workingDirectory = {}, const Environment& environment = {});

    /** Kills the child if it still runs. */
    ~ChildProcess();

    /** Writes text to the child's standard input. */
    void write (const std::string& text);

    /** Closes the child's standard input (its end of input). */
    void closeInput();

    /** Reads one line of standard output without its newline; false at end of output or when
        no line came within @p timeoutMs.
    */
    bool readLine (std::string& line, int timeoutMs = 60000);

#if ! defined(_WIN32)
    /** Sends the signal @p number to the child, if it still runs. */
    void sendSignal (int number);

    /** Closes the reading end of the child's standard output: its next write there meets a
        closed pipe. What it wrote is not read any more. */
    void closeOutput();
#else
    /** The child's process ID, while it runs; 0 otherwise. */
    unsigned long processId() const;
#endif

    /** Closes standard input, reads the rest of both outputs and waits for the end, killing
        the child when @p timeoutMs pass first.
    */
    ProcessResult finish (int timeoutMs = defaultTimeoutMs);

private:
    bool readSome (int timeoutMs);
    bool outputClosed() const noexcept;
    void waitForEnd (std::chrono::steady_clock::time_point deadline, ProcessResult& result);
    void kill();

#if defined(_WIN32)
    struct Readers;
    void* process = nullptr; // HANDLE
    void* input = nullptr;   // HANDLE of the pipe to the child's standard input
    std::unique_ptr<Readers> readers;
    bool outputOpen = false;
#else
    pid_t pid = -1;
    int inputFd = -1, outputFd = -1, errorFd = -1;
#endif
    std::string outputBuffer, errorBuffer, startError;

    ChildProcess (const ChildProcess&) = delete;
    ChildProcess& operator= (const ChildProcess&) = delete;
};

/** Runs @p program to its end with @p input as its standard input (see ChildProcess). */
ProcessResult runProcess (const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& workingDirectory = {}, const ChildProcess::Environment& environment = {},
                          const std::string& input = {}, int timeoutMs = ChildProcess::defaultTimeoutMs);
