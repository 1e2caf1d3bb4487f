// Standard output that cannot be written (a full disk) is a failure of its own: pelgrin ends
// with "cannot write standard output" and exit code 3 instead of 0, in every command that
// prints, also when the work itself was done (render's WAV file is written). On Linux the
// output is /dev/full, which takes no byte; on Windows a handle to a file opened for reading
// only, which refuses every write the same way.
#include "support/ChildProcess.h"
#include "support/HostTestSupport.h"

#include <gtest/gtest.h>

#if JUCE_WINDOWS
#include <windows.h>

#include "support/createProcessRetrying.h"
#endif

class StandardOutput : public HostTest
{
protected:
#if JUCE_WINDOWS
    /** pelgrin with a read-only handle as its standard output; standard input and error are
        files in the test's folder. */
    ProcessResult runIntoARefusingOutput (const std::vector<std::string>& args, const std::string& input = {}) const
    {
        ProcessResult result;
        const auto refusing = file ("refusing-output");
        const auto in = file ("standard-input");
        const auto errors = file ("standard-error");
        EXPECT_TRUE (refusing.replaceWithText ({}));
        EXPECT_TRUE (in.replaceWithText (juce::String (input)));
        errors.deleteFile();

        SECURITY_ATTRIBUTES inheritable{ sizeof (SECURITY_ATTRIBUTES), nullptr, TRUE };
        const auto open = [&] (const juce::File& f, DWORD access, DWORD disposition)
        {
            return CreateFileW (f.getFullPathName().toWideCharPointer(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &inheritable, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        };
        HANDLE output = open (refusing, GENERIC_READ, OPEN_EXISTING);
        HANDLE inputHandle = open (in, GENERIC_READ, OPEN_EXISTING);
        HANDLE errorHandle = open (errors, GENERIC_WRITE, CREATE_ALWAYS);
        EXPECT_NE (output, INVALID_HANDLE_VALUE);
        EXPECT_NE (inputHandle, INVALID_HANDLE_VALUE);
        EXPECT_NE (errorHandle, INVALID_HANDLE_VALUE);

        // No argument here holds a blank or a quote.
        auto commandLine = juce::String (pelgrinPath()).quoted();

        for (const auto& argument : args)
            commandLine << " " << juce::String (argument).quoted();

        STARTUPINFOW startup{};
        startup.cb = sizeof (startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = inputHandle;
        startup.hStdOutput = output;
        startup.hStdError = errorHandle;
        PROCESS_INFORMATION started{};
        auto command = std::wstring (commandLine.toWideCharPointer());
        const bool ok = createProcessRetrying (nullptr, command.data(), true, CREATE_NO_WINDOW, nullptr,
                                               folder.getFullPathName().toWideCharPointer(), &startup, &started);
        EXPECT_TRUE (ok) << GetLastError();

        for (HANDLE h : { output, inputHandle, errorHandle })
            CloseHandle (h);

        if (! ok)
            return result;

        CloseHandle (started.hThread);

        // A margin that a busy machine keeps: the child normally ends within seconds.
        if (WaitForSingleObject (started.hProcess, 300 * 1000) != WAIT_OBJECT_0)
        {
            result.timedOut = true;
            TerminateProcess (started.hProcess, 1);
            WaitForSingleObject (started.hProcess, INFINITE);
        }

        DWORD code = 0;
        GetExitCodeProcess (started.hProcess, &code);
        CloseHandle (started.hProcess);
        result.exitCode = (int) code;
        result.standardError = errors.loadFileAsString().toStdString();
        return result;
    }
#else
    /** pelgrin with /dev/full as its standard output, which takes no byte. */
    ProcessResult runIntoARefusingOutput (const std::vector<std::string>& args, const std::string& input = {}) const
    {
        std::vector<std::string> shellArgs{ "-c", "exec \"$0\" \"$@\" >/dev/full", pelgrinPath() };
        shellArgs.insert (shellArgs.end(), args.begin(), args.end());
        return runProcess ("/bin/sh", shellArgs, folder.getFullPathName().toStdString(), {}, input);
    }
#endif
};

TEST_F (StandardOutput, AResultThatCannotBeWrittenIsAFailure)
{
    const auto jobFile = writeJobFile ({ object ({ { "frames", 512 }, { "out", "a.wav" } }) }).toStdString();
    const auto request = std::string ("{\"jobs\": [{\"frames\": 512, \"out\": \"b.wav\"}]}\n");
    const std::vector<std::pair<std::vector<std::string>, std::string>> commands{
        { { "--version" }, {} },
        { { "scan", testToneBundle().toStdString() }, {} },
        { { "render", jobFile }, {} },
        { { "serve", testToneBundle().toStdString() }, request },
    };

    for (const auto& [args, input] : commands)
    {
        SCOPED_TRACE (args[0]);
        const auto result = runIntoARefusingOutput (args, input);
        EXPECT_FALSE (result.timedOut);
        EXPECT_EQ (result.exitCode, 3);
        EXPECT_EQ (result.standardError, "pelgrin: cannot write standard output\n");
    }

    // The render was done; only its result line is lost. serve ended at its ready line.
    EXPECT_TRUE (readWav (file ("a.wav")).readable);
    EXPECT_FALSE (file ("b.wav").exists());
}
