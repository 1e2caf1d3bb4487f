/*
 * Tests pelgrin's command line at two levels: the functions that read serve options and size
 * worker pools are called directly, while the version record, usage errors and Unicode paths are
 * checked by running the executable through runPelgrin and comparing its exit code, stdout and
 * stderr. Most tests are tables pairing an input with its exact expected result.
 */
#include "CommandLine.h"
#include "support/HostTestSupport.h"

#include <gtest/gtest.h>

namespace commandLineTest
{
    // One serve command line's extra words and the workers, rate and block that readServeOptions
    // should read from it.
    struct ServeOptionsCase
    {
        std::vector<const char*> args; // after "serve <plugin>"
        int workers;
        double rate;
        int block;
    };

    // Prefixes the options with the serve command and a plugin path, so each case lists only what
    // follows them.
    juce::StringArray serveArgs (const std::vector<const char*>& options)
    {
        juce::StringArray args{ "serve", "plugin.vst3" };

        for (auto* option : options)
            args.add (option);

        return args;
    }

    TEST (ServeOptions, AreLimitedAndReadOnlyWithAValue)
    {
        // Workers are clamped to 1..16 and block to 64..4096, while rate is taken as given; in the
        // last case "--block" is read as the rate, which parses to 0, and "128" is then an ignored
        // word.
        const std::vector<ServeOptionsCase> cases{
            { {}, 4, 48000.0, 512 },
            { { "--workers", "0" }, 1, 48000.0, 512 },
            { { "--workers", "40" }, 16, 48000.0, 512 },
            { { "--workers", "3" }, 3, 48000.0, 512 },
            { { "--block", "10" }, 4, 48000.0, 64 },
            { { "--block", "9000" }, 4, 48000.0, 4096 },
            { { "--rate", "44100.5" }, 4, 44100.5, 512 },
            { { "--workers" }, 4, 48000.0, 512 },                        // last word without a value
            { { "--workers", "2", "--workers", "5" }, 5, 48000.0, 512 }, // later one wins
            { { "loud", "--block", "128", "quiet" }, 4, 48000.0, 128 },  // other words ignored
            { { "--rate", "--block", "128" }, 4, 0.0, 512 },             // the value is consumed
        };

        for (const auto& c : cases)
        {
            // The second argument, 8, is consistent with the default of 4 workers that
            // defaultServeWorkers (8) gives below.
            const auto options = readServeOptions (serveArgs (c.args), 8);
            SCOPED_TRACE (serveArgs (c.args).joinIntoString (" "));
            EXPECT_EQ (options.workers, c.workers);
            EXPECT_EQ (options.rate, c.rate);
            EXPECT_EQ (options.block, c.block);
        }
    }

    TEST (ServeOptions, DefaultWorkersFollowTheProcessorCount)
    {
        // Half the processor count, at least 1 and at most 8: 3 processors give 1, 6 give 3, 32
        // give 8.
        const std::vector<std::pair<unsigned int, int>> cases{ { 0, 1 }, { 1, 1 }, { 2, 1 },  { 3, 1 },
                                                               { 6, 3 }, { 8, 4 }, { 16, 8 }, { 32, 8 } };

        for (const auto& [processors, workers] : cases)
            EXPECT_EQ (defaultServeWorkers (processors), workers) << processors << " processors";
    }

    TEST (RenderInstanceCount, IsTheWorkersCappedByJobsAndSixteen)
    {
        struct Case
        {
            int workers, jobs, instances;
        };

        // The workers limited by the jobs and by 16, but never below 1, even for zero jobs or a
        // negative worker count: 20 workers and 20 jobs give 16.
        const std::vector<Case> cases{ { 8, 3, 3 }, { 0, 3, 1 },  { -2, 5, 1 },   { 1, 5, 1 }, { 20, 20, 16 },
                                       { 4, 0, 1 }, { 4, 10, 4 }, { 16, 40, 16 }, { 2, 1, 1 } };

        for (const auto& c : cases)
            EXPECT_EQ (renderInstanceCount (c.workers, c.jobs), c.instances)
                << c.workers << " workers, " << c.jobs << " jobs";
    }

    using CommandLine = HostTest;

    TEST_F (CommandLine, VersionPrintsTheVersionRecord)
    {
        const auto run = runPelgrin ({ "--version" });
        EXPECT_EQ (run.exitCode, 0);
        EXPECT_EQ (run.errors, "");
        // The whole line is compared, key order and spacing included, with only the os value taken
        // from JUCE at run time.
        EXPECT_EQ (run.output, "{\"name\": \"pelgrin\", \"version\": \"0.1.2\", \"juce\": \"JUCE v7.0.5\", \"os\": \"" +
                                   juce::SystemStats::getOperatingSystemName().toStdString() + "\"}\n");
#if JUCE_WINDOWS
        // JUCE's name of the Windows version it runs on ("Windows 10" under wine 8).
        EXPECT_TRUE (run.json["os"].toString().startsWith ("Windows ")) << run.output;
#else
        EXPECT_EQ (run.json["os"].toString(), "Linux");
#endif
    }

    TEST_F (CommandLine, BadCommandLinesFailWithTheirMessage)
    {
        const std::string usage =
            "pelgrin: usage: pelgrin --version | pelgrin scan <plugin.vst3> | pelgrin render <job.json> | "
            "pelgrin serve <plugin.vst3> [--workers N]\n";

        // A missing argument or --help gets the usage line; a word that is no command, including a
        // differently cased one or --version followed by anything, gets a message naming that
        // word.
        const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
            { {}, usage },
            { { "scan" }, usage },
            { { "render" }, usage },
            { { "serve" }, usage },
            { { "--help" }, usage },
            { { "--version", "extra" }, "pelgrin: no command --version\n" },
            { { "play", "x.vst3" }, "pelgrin: no command play\n" },
            { { "SCAN", "x.vst3" }, "pelgrin: no command SCAN\n" },
        };

        for (const auto& [args, message] : cases)
        {
            const auto run = runPelgrin (args);
            std::string trace;

            for (const auto& arg : args)
                trace += arg + " ";

            SCOPED_TRACE (trace);
            // Every failure exits with 1 and writes nothing to stdout.
            EXPECT_EQ (run.exitCode, 1);
            EXPECT_EQ (run.errors, message);
            EXPECT_EQ (run.output, "");
        }
    }

    TEST_F (CommandLine, PathsKeepCharactersOutsideTheSystemsCodePage)
    {
        // On Windows the narrow argv holds the ANSI code page, in which λ has no place: the
        // command line is read as UTF-16, and the output written in UTF-8.
        const juce::String jobName (juce::CharPointer_UTF8 ("j\xc3\xb6"
                                                            "b-\xce\xbb.json"));
        // Both names hold non-ASCII UTF-8, so the job path on the command line and the out path
        // inside the job each need the Unicode handling.
        const juce::String outName (juce::CharPointer_UTF8 ("t\xc3\xb6n-\xce\xbb.wav"));
        writeJobFile ({ object ({ { "frames", 100 }, { "out", outName } }) }, 1, {}, jobName);

        const auto run = runPelgrin ({ "render", jobName.toStdString() });
        ASSERT_EQ (run.exitCode, 0) << run.errors;
        EXPECT_EQ (readWav (file (outName)).samples.getNumSamples(), 100);
        // The reply must echo the out path with its characters intact, which checks the UTF-8
        // output side.
        EXPECT_EQ (run.json["jobs"][0]["out"].toString(), outName) << run.output;
    }

} // namespace commandLineTest
