/*
 * Tests pelgrin's serve command by running it as a child process on the test tone bundle. start
 * launches it in the test's folder and reads its first line into ready. Each ask writes one
 * request line and reads one reply line, keeping the raw text in lastReply for exact-text checks.
 * expectCleanEnd then finishes the process, which must exit with 0 and print nothing more on
 * either stream. The cases cover worker counts, batch rendering, bad input, instance reuse, quit
 * and end of input.
 */
#include "support/HostTestSupport.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

namespace serveTest
{
    // allOnOneLine is true, so the whole request fits on one line, and the newline ends it as one
    // request.
    std::string request (const juce::var& value)
    {
        return juce::JSON::toString (value, true).toStdString() + "\n";
    }

    juce::var jobsRequest (juce::Array<juce::var> jobs)
    {
        // Wraps the job list as {"jobs": [...]}, the shape serve renders.
        return object ({ { "jobs", jobs } });
    }

    class Serve : public HostTest
    {
    protected:
        /** Starts serve on the test instrument and reads its ready line. */
        std::unique_ptr<ChildProcess> start (std::vector<std::string> options = {})
        {
            // The bundle comes right after "serve", and any options follow it.
            std::vector<std::string> args{ "serve", testToneBundle().toStdString() };
            args.insert (args.end(), options.begin(), options.end());
            // The child's working directory is the test's folder, so relative out names land
            // there. KELDRA_TEST_TONE_LOG makes the test tone log its instances to logPath, which
            // preparedInstances reads.
            auto process = std::make_unique<ChildProcess> (
                pelgrinPath(), args, folder.getFullPathName().toStdString(),
                ChildProcess::Environment{ { "KELDRA_TEST_TONE_LOG", logPath.toStdString() } });
            // The process is returned even when no ready line came. The failure message shows the
            // standard error that finish gathers.
            EXPECT_TRUE (process->readLine (ready)) << process->finish().standardError;
            return process;
        }

        /** Sends one line and reads the reply. */
        juce::var ask (ChildProcess& process, const std::string& line)
        {
            process.write (line);
            std::string reply;
            EXPECT_TRUE (process.readLine (reply)) << "no reply to " << line;
            // The raw reply is kept because the parsed var loses its formatting, and several tests
            // compare the exact text.
            lastReply = reply;
            return juce::JSON::parse (reply);
        }

        void expectCleanEnd (ChildProcess& process)
        {
            // Must come after the last ask. Empty outputs mean nothing was printed after the last
            // reply, not even to standard error.
            const auto result = process.finish();
            EXPECT_FALSE (result.timedOut);
            EXPECT_EQ (result.exitCode, 0) << result.standardError;
            EXPECT_EQ (result.standardOutput, "");
            EXPECT_EQ (result.standardError, "");
        }

        std::string ready, lastReply;
    };

    TEST_F (Serve, PrintsTheReadyLineWithThePreparedWorkers)
    {
        // Each pair gives the options and the worker count expected in the ready line: 2 stays 2,
        // 0 becomes 1, 40 is capped at 16, and a trailing --workers with no value leaves the
        // earlier 3.
        const std::vector<std::pair<std::vector<std::string>, int>> cases{ { { "--workers", "2" }, 2 },
                                                                           { { "--workers", "0" }, 1 },
                                                                           { { "--workers", "40" }, 16 },
                                                                           { { "--workers", "3", "--workers" }, 3 } };

        for (const auto& [options, workers] : cases)
        {
            SCOPED_TRACE (options[1]);
            // The folder is shared by all cases, so the log is cleared and preparedInstances
            // counts only this case's instances.
            juce::File (logPath).deleteFile();
            auto process = start (options);
            EXPECT_EQ (ready, "{\"ready\": true, \"version\": \"0.1.2\", \"plugin\": \"Keldra Test Tone\", "
                              "\"plugin_version\": \"1.2.3\", "
                              "\"workers\": " +
                                  std::to_string (workers) + "}");
            expectCleanEnd (*process);
            // Distinct prepared instances equal the worker count, although no request was sent:
            // every worker is prepared before the ready line.
            EXPECT_EQ (preparedInstances(), workers);
        }
    }

    TEST_F (Serve, RendersBatchesWithTheCommandLinesRateAndBlock)
    {
        auto process = start ({ "--workers", "4", "--rate", "44100", "--block", "10" });

        juce::Array<juce::var> jobs;

        // Job i lasts 4410 frames, 0.1 s at 44100 Hz. It trims i frames and plays key 57 + i over
        // the whole length.
        for (int i = 0; i < 10; ++i)
            jobs.add (object ({ { "frames", 4410 },
                                { "out", juce::String (i) + ".wav" },
                                { "trim", i },
                                { "notes", array ({ note (57 + i, 0, 4410) }) } }));

        // Ten jobs on four workers, all in one request and one reply.
        const auto reply = ask (*process, request (jobsRequest (jobs)));
        ASSERT_TRUE (reply.isObject()) << lastReply;
        // Before the jobs array, the reply names the plugin and its own version, the one the ready
        // line gives as plugin_version.
        EXPECT_EQ (juce::String (lastReply).upToFirstOccurrenceOf ("[", false, false),
                   "{\"plugin\": \"Keldra Test Tone\", \"version\": \"1.2.3\", \"jobs\": ");

        const auto* results = reply["jobs"].getArray();
        ASSERT_NE (results, nullptr);
        ASSERT_EQ (results->size(), 10);

        for (int i = 0; i < 10; ++i)
        {
            SCOPED_TRACE (i);
            EXPECT_EQ (results->getReference (i)["out"].toString(), juce::String (i) + ".wav");
            // Only a job with trim above 0 reports "trimmed", so job 0 has none.
            EXPECT_EQ (results->getReference (i).hasProperty ("trimmed"), i > 0);
            const auto wav = readWav (file (juce::String (i) + ".wav"));
            EXPECT_EQ (wav.sampleRate, 44100.0);
            // Trim removes i frames, so job 3 has 4407 samples.
            EXPECT_EQ (wav.samples.getNumSamples(), 4410 - i);
            // Key 57 + i is i - 12 semitones from key 69 at 440 Hz. Job 0 is 220 Hz, and job 9 is
            // 440 · 2^(-3/12) ≈ 370 Hz.
            const auto expected = 440.0 * std::pow (2.0, (i - 12) / 12.0);
            EXPECT_NEAR (measureFrequency (wav.samples, 0, 0, wav.samples.getNumSamples(), 44100.0), expected, 2.0);
        }

        // A block below 64 is raised to 64.
        EXPECT_TRUE (juce::File (logPath).loadFileAsString().contains (" prepare 44100 64 0 2"));
        expectCleanEnd (*process);
    }

    TEST_F (Serve, AnswersBadRequestsAndGoesOn)
    {
        auto process = start();
        // Each pair is the raw input and the exact reply line. "42" counts as not JSON while "[1,
        // 2]" has no jobs. A jobs value that is not an array, such as 5 or {}, gives "no jobs",
        // but an empty array gets a normal reply.
        const std::vector<std::pair<std::string, std::string>> cases{
            { "hello\n", "{\"error\": \"request is not JSON\"}" },
            { "{\"jobs\": \n", "{\"error\": \"request is not JSON\"}" },
            { "42\n", "{\"error\": \"request is not JSON\"}" },
            { "[1, 2]\n", "{\"error\": \"no jobs\"}" },
            { "{}\n", "{\"error\": \"no jobs\"}" },
            { "{\"cmd\": \"stop\"}\n", "{\"error\": \"no jobs\"}" },
            { "{\"jobs\": 5}\n", "{\"error\": \"no jobs\"}" },
            { "{\"jobs\": []}\n", "{\"plugin\": \"Keldra Test Tone\", \"version\": \"1.2.3\", \"jobs\": []}" },
            // Blank lines get no reply: the next reply is the one for the request after them.
            { "\n   \t \r\n\n{\"jobs\": {}}\n", "{\"error\": \"no jobs\"}" },
        };

        // All cases run in one process, so each error reply leaves the server reading the next
        // line.
        for (const auto& [line, reply] : cases)
        {
            ask (*process, line);
            EXPECT_EQ (lastReply, reply) << "for " << line;
        }

        // A clean end after these cases shows that errors are reported as reply lines, not on
        // standard error.
        expectCleanEnd (*process);
    }

    TEST_F (Serve, ReusesItsInstancesButStartsEveryJobFromItsOwnState)
    {
        // With one worker, both requests run on the same instance.
        auto process = start ({ "--workers", "1" });
        // Key 69 is 440 Hz, and it sounds for 4800 samples, 0.1 s at the 48000 Hz default rate.
        const auto tone = array ({ note (69, 0, 4800) });

        // The first request leaves its instance after one note, octave up; the second starts again
        // from the state right after preparation.
        ask (*process, request (jobsRequest (
                           { object ({ { "frames", 4800 },
                                       { "out", "a.wav" },
                                       { "notes", tone },
                                       { "params", array ({ object ({ { "index", 1 }, { "value", 1.0 } }) }) } }) })));
        ask (*process,
             request (jobsRequest ({ object ({ { "frames", 4800 }, { "out", "b.wav" }, { "notes", tone } }) })));

        // a.wav, rendered with parameter 1 at 1.0, is expected at 1760 Hz, four times 440.
        EXPECT_NEAR (measureFrequency (readWav (file ("a.wav")).samples, 0, 0, 4800, 48000.0), 1760.0, 2.0);
        // b.wav is back at 440 Hz with a tighter tolerance, so the first job's parameter did not
        // carry over.
        EXPECT_NEAR (measureFrequency (readWav (file ("b.wav")).samples, 0, 0, 4800, 48000.0), 440.0, 1.0);
        expectCleanEnd (*process);
    }

    TEST_F (Serve, QuitEndsTheLoopWithoutAReplyOrRendering)
    {
        auto process = start();
        // The jobs in the quit request itself are not rendered either.
        process->write ("{\"cmd\": \"quit\", \"jobs\": [{\"frames\": 100, \"out\": \"never.wav\"}]}\n");
        // Whatever follows quit is not read.
        process->write ("{\"jobs\": [{\"frames\": 100, \"out\": \"never2.wav\"}]}\n");
        const auto result = process->finish();
        EXPECT_EQ (result.exitCode, 0);
        EXPECT_EQ (result.standardOutput, "");
        EXPECT_EQ (result.standardError, "");
        // Neither job ran and no reply was written, yet the exit code is 0.
        EXPECT_FALSE (file ("never.wav").exists());
        EXPECT_FALSE (file ("never2.wav").exists());
    }

    TEST_F (Serve, EndOfInputEndsTheLoopAndALastLineWithoutNewlineIsHandled)
    {
        auto process = start();
        // There is no trailing newline. The request is only complete once finish closes the input.
        process->write ("{\"jobs\": [{\"frames\": 100, \"out\": \"last.wav\"}]}");
        const auto result = process->finish();
        EXPECT_EQ (result.exitCode, 0) << result.standardError;
        EXPECT_TRUE (juce::String (result.standardOutput).startsWith ("{\"plugin\": \"Keldra Test Tone\""))
            << result.standardOutput;
        // The reply still ends with a newline although the request had none.
        EXPECT_TRUE (juce::String (result.standardOutput).endsWith ("}\n"));
        EXPECT_EQ (readWav (file ("last.wav")).samples.getNumSamples(), 100);
    }

} // namespace serveTest
