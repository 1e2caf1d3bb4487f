/*
 * Drives pelgrin's render, serve and scan commands into failures and checks that each ends with
 * exit code 1, one "pelgrin: " line on standard error and nothing on standard output. jobFailures
 * supplies one table of bad jobs that the single-threaded, many-worker and served tests all run,
 * and each case says whether the batch check must refuse it before any job renders. The Failure
 * fixture's SetUp writes an oversized state and a folder holding one file; expectFailure checks
 * the common shape of a failure and that the folder's file is still there.
 */
#include "support/ChildProcess.h"
#include "support/HostTestSupport.h"

#include <gtest/gtest.h>

namespace failureTest
{
    // checkedFirst decides what the single-threaded test expects of the good job placed before the
    // failing one: true means its done.wav must not exist, false means it holds all 100 frames.
    struct FailureCase
    {
        const char* what;
        juce::var job;       // the failing job
        std::string message; // after "pelgrin: "
        bool checkedFirst;   // refused with the batch, before any job renders
    };

    /** Job failures of the failure tables, each on its own job object. */
    std::vector<FailureCase> jobFailures()
    {
        const auto tone = array ({ note (60, 0, 1000) });
        // Each job would fail alone, and its message is the text after "pelgrin: ". "folder" is
        // the directory SetUp makes, and an empty state path leaves the message ending in ": ".
        return {
            { "missing state", object ({ { "frames", 100 }, { "out", "x.wav" }, { "state", "missing.state" } }),
              "cannot read state: missing.state", true },
            { "empty state path", object ({ { "frames", 100 }, { "out", "x.wav" }, { "state", "" } }),
              "cannot read state: ", true },
            { "state is a folder", object ({ { "frames", 100 }, { "out", "x.wav" }, { "state", "folder" } }),
              "cannot read state: folder", true },
            { "parameter index = count",
              object ({ { "frames", 100 }, { "out", "x.wav" }, { "params", array ({ object ({ { "index", 5 } }) }) } }),
              "no parameter 5", true },
            { "negative parameter index",
              object ({ { "frames", 100 },
                        { "out", "x.wav" },
                        { "params", array ({ object ({ { "index", -1 }, { "at", 3 } }) }) } }),
              "no parameter -1", true },
            { "missing out", object ({ { "frames", 100 }, { "notes", tone } }),
              "cannot write \"\": the out path is empty", true },
            { "out in a missing folder", object ({ { "frames", 100 }, { "out", "nowhere/x.wav" } }),
              "cannot write nowhere/x.wav", true },
            { "out is a folder", object ({ { "frames", 100 }, { "out", "folder" } }), "cannot write folder", true },
            { "negative frames", object ({ { "frames", -5 }, { "out", "x.wav" } }), "frames must not be negative: -5",
              true },
            // Found only when its job reads it: the read counts the bytes.
            { "state above the read limit",
              object ({ { "frames", 100 }, { "out", "x.wav" }, { "state", "huge.state" } }),
              "cannot read state: huge.state", false },
            { "state cannot be saved",
              object ({ { "frames", 100 }, { "out", "x.wav" }, { "save_state", "nowhere/x.state" } }),
              "cannot write state: nowhere/x.state", true },
        };
    }

    class Failure : public HostTest
    {
    protected:
        // The base SetUp runs first; then the oversized state and a non-empty "folder" are made,
        // which the cases name as a state or an out.
        void SetUp() override
        {
            HostTest::SetUp();
            writeStateAboveReadLimit();
            ASSERT_TRUE (file ("folder").createDirectory());
            file ("folder/keep").replaceWithText ("kept");
        }

        // Shared by every test here: a timeout fails the case apart from the exit code, and
        // "folder/keep" still holding "kept" shows that a job naming that folder did not clear it.
        void expectFailure (const Run& run, const std::string& message)
        {
            EXPECT_FALSE (run.timedOut);
            EXPECT_EQ (run.exitCode, 1);
            EXPECT_EQ (run.errors, "pelgrin: " + message + "\n");
            EXPECT_EQ (run.output, "");
            // A failure never removes what is in the way.
            EXPECT_EQ (file ("folder/keep").loadFileAsString(), "kept");
        }
    };

    TEST_F (Failure, JobFileAndPluginErrorsEndRender)
    {
        file ("text.json").replaceWithText ("this is not JSON");
        // nojobs.json has a plugin and no jobs key, and jobsobject.json has jobs as an object
        // instead of an array: both end in "no jobs".
        file ("nojobs.json").replaceWithText ("{\"plugin\": \"" + testToneBundle() + "\"}");
        file ("jobsobject.json").replaceWithText ("{\"plugin\": \"" + testToneBundle() + "\", \"jobs\": {}}");
        file ("fake.vst3").replaceWithText ("not a bundle");
        // The reader stops after the first value: what follows it would pass unseen.
        file ("trailing.json")
            .replaceWithText (
                juce::JSON::toString (object ({ { "plugin", testToneBundle() }, { "jobs", array ({}) } }), true) +
                "\n ]");
        // Writes a batch with the given plugin and an empty jobs list under name and returns the
        // name, so each plugin case differs only in the plugin path.
        const auto bundleJob = [&] (const juce::String& plugin, const juce::String& name)
        {
            file (name).replaceWithText (
                juce::JSON::toString (object ({ { "plugin", plugin }, { "jobs", array ({}) } })));
            return name.toStdString();
        };

        const std::vector<std::pair<std::string, std::string>> cases{
            { "missing.json", "the job file is not JSON" },
            { "text.json", "the job file is not JSON" },
            { "trailing.json", "the job file is not JSON: text after the JSON object at line 2, column 2" },
            { "folder", "the job file is not JSON" },
            { "nojobs.json", "no jobs" },
            { "jobsobject.json", "no jobs" },
            { bundleJob ("", "noplugin.json"), "no VST3 plug-in in " },
            { bundleJob ("missing.vst3", "missingplugin.json"), "no VST3 plug-in in missing.vst3" },
            { bundleJob ("fake.vst3", "fakeplugin.json"), "no VST3 plug-in in fake.vst3" },
            { bundleJob ("text.json", "otherfile.json"), "no VST3 plug-in in text.json" },
        };

        for (const auto& [jobFile, message] : cases)
        {
            SCOPED_TRACE (jobFile);
            expectFailure (runPelgrin ({ "render", jobFile }), message);
        }
    }

    TEST_F (Failure, UnusableRatesAndBlocksAreRefusedBeforeAnyInstanceIsPrepared)
    {
        // Block sizes below 1 and rates of 0, below 0 or above 4294967295, the largest 32-bit
        // unsigned value, are refused; 1.0e10 is printed back as 1e+10.
        const std::vector<std::pair<juce::var, std::string>> cases{
            { object ({ { "block", 0 } }), "the block size must be at least 1, not 0" },
            { object ({ { "block", -512 } }), "the block size must be at least 1, not -512" },
            { object ({ { "rate", 0 } }), "the sample rate must be above 0 and at most 4294967295, not 0" },
            { object ({ { "rate", -44100 } }), "the sample rate must be above 0 and at most 4294967295, not -44100" },
            { object ({ { "rate", 1.0e10 } }), "the sample rate must be above 0 and at most 4294967295, not 1e+10" },
        };

        for (const auto& [extra, message] : cases)
        {
            SCOPED_TRACE (message);
            // The instance log is removed before each case, so preparedInstances afterwards counts
            // only this run; 0 means the refusal came before any instance was prepared.
            juce::File (logPath).deleteFile();
            expectFailure (
                runPelgrin (
                    { "render",
                      writeJobFile ({ object ({ { "frames", 10 }, { "out", "x.wav" } }) }, 1, extra).toStdString() }),
                message);
            EXPECT_EQ (preparedInstances(), 0);
        }

        // serve takes the rate as --rate and refuses 0 before any ready line, since expectFailure
        // wants standard output empty; the jobs line on its input is never answered.
        const auto serve = runPelgrin ({ "serve", testToneBundle().toStdString(), "--rate", "0" }, "{\"jobs\": []}\n");
        expectFailure (serve, "the sample rate must be above 0 and at most 4294967295, not 0");
        EXPECT_EQ (preparedInstances(), 0);
    }

    TEST_F (Failure, ServeFailsOnAMissingPluginBeforeTheReadyLine)
    {
        // A missing bundle ends serve and scan with the same message as render, and serve prints
        // no ready line first.
        expectFailure (runPelgrin ({ "serve", "missing.vst3" }, "{\"jobs\": []}\n"), "no VST3 plug-in in missing.vst3");
        expectFailure (runPelgrin ({ "scan", "missing.vst3" }), "no VST3 plug-in in missing.vst3");
    }

    TEST_F (Failure, APluginWhoseInstanceCannotBeMadeEndsEveryCommand)
    {
        // The two-class bundle, told to refuse its edit controller: its classes are found, but no
        // instance can be completed (and JUCE crashes cleaning up the half-made one).
#if KELDRA_SANITIZED
        GTEST_SKIP() << "JUCE's null dereference is reported by the sanitizer before pelgrin can catch the crash";
#endif
        // The variable is set only in the child's environment, so only these three runs meet the
        // refusing bundle.
        const ChildProcess::Environment refuse{ { "KELDRA_TEST_PAIR_REFUSE", "1" } };
        const auto bundle = testPairBundle();
        const auto message = "could not load " + bundle.toStdString() + ": the plug-in crashed while it was loaded";
        auto* job = new juce::DynamicObject();
        job->setProperty ("plugin", bundle);
        job->setProperty ("jobs", array ({}));
        file ("refused.json").replaceWithText (juce::JSON::toString (juce::var (job)));

        expectFailure (runPelgrin ({ "scan", bundle.toStdString() }, {}, refuse), message);
        expectFailure (runPelgrin ({ "serve", bundle.toStdString() }, "{\"jobs\": []}\n", refuse), message);
        expectFailure (runPelgrin ({ "render", "refused.json" }, {}, refuse), message);
    }

    TEST_F (Failure, EveryJobErrorEndsASingleThreadedRenderAndKeepsEarlierFiles)
    {
        // A job that cannot run as it stands is refused before the first job renders; one that
        // fails while it runs keeps the files of the jobs before it.
        for (const auto& c : jobFailures())
        {
            SCOPED_TRACE (c.what);
            file ("done.wav").deleteFile();
            const auto ok = object ({ { "frames", 100 }, { "out", "done.wav" } });
            // The good job comes first, so a failure met only while rendering lets it finish, and
            // one found by the batch check does not.
            expectFailure (runPelgrin ({ "render", writeJobFile ({ ok, c.job }).toStdString() }), c.message);

            if (c.checkedFirst)
                EXPECT_FALSE (file ("done.wav").exists());
            else
                EXPECT_EQ (readWav (file ("done.wav")).samples.getNumSamples(), 100);
        }
    }

    TEST_F (Failure, AJobErrorOnAWorkerThreadEndsTheProgramWhileOthersRender)
    {
        // Long jobs keep three workers rendering while the fourth meets the failing job; every kind of
        // job error, at several places in the batch, many times over: one message, exit code 1, no
        // hang and no crash.
        constexpr int repeats = 5;

        for (const auto& c : jobFailures())
        {
            // Places 0, 3 and 9 put the failing job first, in the middle and last of ten; the
            // others render 96000 frames with two notes and save a state. With 11 cases, 3 places
            // and 5 repeats that is 165 runs.
            for (int place : { 0, 3, 9 })
            {
                SCOPED_TRACE (std::string (c.what) + " at job " + std::to_string (place));
                juce::Array<juce::var> jobs;

                for (int i = 0; i < 10; ++i)
                    jobs.add (i == place
                                  ? c.job
                                  : object ({ { "frames", 96000 },
                                              { "out", "long" + juce::String (i) + ".wav" },
                                              { "save_state", "s" + juce::String (i) },
                                              { "notes", array ({ note (60, 0, 96000), note (64, 10, 96000) }) } }));

                const auto jobFile = writeJobFile (jobs, 4).toStdString();

                for (int r = 0; r < repeats; ++r)
                    expectFailure (runPelgrin ({ "render", jobFile }), c.message);
            }
        }
    }

    TEST_F (Failure, AJobErrorInAServedBatchEndsServeAfterTheReadyLine)
    {
        const auto jobs = [] (const juce::var& failing)
        {
            juce::Array<juce::var> list;

            // Six jobs of 48000 frames each with the failing job at index 4, serialized on one
            // line with a trailing newline, as serve reads one request per line.
            for (int i = 0; i < 6; ++i)
                list.add (i == 4 ? failing
                                 : object ({ { "frames", 48000 },
                                             { "out", juce::String (i) + ".wav" },
                                             { "notes", array ({ note (60, 0, 48000) }) } }));

            return juce::JSON::toString (object ({ { "jobs", list } }), true).toStdString() + "\n";
        };

        for (const auto& c : jobFailures())
        {
            SCOPED_TRACE (c.what);
            ChildProcess process (pelgrinPath(), { "serve", testToneBundle().toStdString(), "--workers", "3" },
                                  folder.getFullPathName().toStdString());
            std::string ready;
            // The ready line must come first; the empty request that follows must get one reply,
            // so serve is shown answering before the failing batch arrives.
            ASSERT_TRUE (process.readLine (ready));
            EXPECT_TRUE (juce::String (ready).startsWith ("{\"ready\": true"));
            process.write ("{\"jobs\": []}\n");
            std::string reply;
            ASSERT_TRUE (process.readLine (reply));
            process.write (jobs (c.job));
            // Nothing more is read: the failing batch must end serve by itself, with exit code 1
            // and one error line, and leave no further standard output.
            const auto result = process.finish();
            EXPECT_FALSE (result.timedOut);
            EXPECT_EQ (result.exitCode, 1);
            EXPECT_EQ (result.standardError, "pelgrin: " + c.message + "\n");
            EXPECT_EQ (result.standardOutput, "");
        }
    }

} // namespace failureTest
