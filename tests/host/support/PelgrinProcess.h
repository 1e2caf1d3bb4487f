#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

/** pelgrin run as a child process through real pipes: a test writes its standard input line
    by line and reads its standard output and error. A child that outlives its deadline is
    killed, so a hang fails the test instead of stalling it. */
class PelgrinProcess
{
public:
    /** What a finished run gave. */
    struct Result
    {
        int exitCode = -1; // -1 when killed or ended by a signal
        bool timedOut = false;
        std::string output; // standard output not yet read with readLine
        std::string errors; // standard error
    };

    /** Starts pelgrin with the arguments after the program name; extraEnvironment holds
        "NAME=value" entries added to the test's own environment. */
    explicit PelgrinProcess (const std::vector<std::string>& args, const std::string& workingDirectory = {},
                             const std::vector<std::string>& extraEnvironment = {});
    ~PelgrinProcess();

    /** Writes text to the child's standard input. */
    void write (const std::string& text);

    /** Closes the child's standard input (its end of input). */
    void closeInput();

    /** Reads one line of standard output without its newline; false at end of output or when
        no line came within timeoutMs. */
    bool readLine (std::string& line, int timeoutMs = 60000);

    /** Closes standard input, reads the rest of both outputs and waits for the end. */
    Result finish (int timeoutMs = 120000);

    /** Runs pelgrin to its end with the given standard input. */
    static Result run (const std::vector<std::string>& args, const std::string& input = {},
                       const std::string& workingDirectory = {}, const std::vector<std::string>& extraEnvironment = {},
                       int timeoutMs = 120000);

private:
    bool readSome (int timeoutMs);
    void kill();

    pid_t pid = -1;
    int inputFd = -1, outputFd = -1, errorFd = -1;
    std::string outputBuffer, errorBuffer;
};

/** Path of the pelgrin program under test. */
std::string pelgrinPath();
