/*
 * Runs the keldra_render binary as a child process and checks its command line: it takes exactly
 * one argument, which is either the exact text --units or a job path. Each test checks the exit
 * code and the output streams.
 */
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace renderCommandLineTest
{
    const std::string renderBinary = KELDRA_RENDER_BINARY;
    // Standard error must equal this text exactly, trailing newline included.
    const std::string usageLine = "usage: keldra_render <job.json> | --units\n";

    struct ArgumentCase
    {
        const char* description;
        std::vector<std::string> arguments;
    };

    TEST (RenderCommandLine, WrongArgumentCountPrintsOnlyTheUsageLineAndExitsWith2)
    {
        // Zero arguments, two jobs, and --units together with a job all break the one-argument
        // rule, so all three must get the same answer.
        const ArgumentCase cases[] = {
            { "no argument", {} },
            { "two job files", { "a.json", "b.json" } },
            { "--units and a job", { "--units", "a.json" } },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.description);
            const auto result = runProcess (renderBinary, c.arguments);
            EXPECT_EQ (result.exitCode, 2);
            EXPECT_EQ (result.standardError, usageLine);
            EXPECT_EQ (result.standardOutput, "");
        }
    }

    TEST (RenderCommandLine, OptionSpellingsOtherThanUnitsAreJobPathsInTheCurrentDirectory)
    {
        const auto folder = std::filesystem::temp_directory_path() / ("keldra-cli-" + std::to_string (getpid()));
        std::filesystem::create_directories (folder);

        for (const std::string argument : { "--UNITS", "-units" })
        {
            SCOPED_TRACE (argument);
            // The third argument sets the child's working directory, so the error must name the
            // folder joined with the argument: the job path is resolved there.
            const auto result = runProcess (renderBinary, { argument }, folder.string());
            EXPECT_EQ (result.exitCode, 2);
            EXPECT_NE (result.standardError.find ((folder / argument).string()), std::string::npos)
                << result.standardError;
            EXPECT_EQ (result.standardError.find ("usage:"), std::string::npos);
        }

        std::filesystem::remove_all (folder);
    }

    TEST (RenderCommandLine, UnitsListingExitsWith0AndSaysGoodbye)
    {
        const auto result = runProcess (renderBinary, { "--units" });
        EXPECT_EQ (result.exitCode, 0) << result.standardError;
        EXPECT_NE (result.standardOutput.find ("Keldra bye\n"), std::string::npos);
    }

} // namespace renderCommandLineTest
