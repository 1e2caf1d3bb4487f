// Standard output that cannot be written (a full disk) is a failure of its own: pelgrin ends
// with "cannot write standard output" and exit code 3 instead of 0, in every command that
// prints, also when the work itself was done (render's WAV file is written).
#include <juce_core/juce_core.h>

#if ! JUCE_WINDOWS
#include "support/ChildProcess.h"
#include "support/HostTestSupport.h"

#include <gtest/gtest.h>

class StandardOutput : public HostTest
{
protected:
    /** pelgrin with /dev/full as its standard output, which takes no byte. */
    ProcessResult runIntoAFullDisk (const std::vector<std::string>& args, const std::string& input = {}) const
    {
        std::vector<std::string> shellArgs{ "-c", "exec \"$0\" \"$@\" >/dev/full", pelgrinPath() };
        shellArgs.insert (shellArgs.end(), args.begin(), args.end());
        return runProcess ("/bin/sh", shellArgs, folder.getFullPathName().toStdString(), {}, input);
    }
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
        const auto result = runIntoAFullDisk (args, input);
        EXPECT_FALSE (result.timedOut);
        EXPECT_EQ (result.exitCode, 3);
        EXPECT_EQ (result.standardError, "pelgrin: cannot write standard output\n");
    }

    // The render was done; only its result line is lost. serve ended at its ready line.
    EXPECT_TRUE (readWav (file ("a.wav")).readable);
    EXPECT_FALSE (file ("b.wav").exists());
}

#endif
