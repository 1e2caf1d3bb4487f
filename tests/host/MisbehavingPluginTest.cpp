// A plug-in that crashes, aborts, overflows its stack or calls exit, while it loads, while a
// job renders or at any other time, ends pelgrin with exit code 1 and a message that says
// when; the batch's temporary files are gone, and what was at the outs of unfinished jobs
// stays as it was.
#include "support/ChildProcess.h"
#include "support/HostTestSupport.h"

#include <gtest/gtest.h>

#include <regex>

namespace misbehavingPluginTest
{
    const juce::String oldContents = "the earlier file";

    struct Misbehaviour
    {
        const char* plan;    // KELDRA_TEST_MISBEHAVE
        const char* message; // after "pelgrin: "; a regular expression
    };

    /** @p text as a regular expression that matches it alone. */
    std::string literally (const std::string& text)
    {
        return std::regex_replace (text, std::regex (R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
    }

    // Long enough that the misbehaviour always comes while it renders.
    juce::var longJob (const juce::String& out)
    {
        return object ({ { "frames", 2000000000 }, { "out", out }, { "notes", array ({ note (60, 0, 1000000) }) } });
    }

    // One block at the default block size.
    juce::var shortJob (const juce::String& out)
    {
        return object ({ { "frames", 512 }, { "out", out }, { "notes", array ({ note (60, 0, 512) }) } });
    }

    class MisbehavingPlugin : public HostTest
    {
    protected:
        void SetUp() override
        {
            HostTest::SetUp();
            ASSERT_TRUE (file ("a.wav").replaceWithText (oldContents));
            ASSERT_TRUE (file ("b.wav").replaceWithText (oldContents));
        }

        juce::StringArray temporaries() const
        {
            juce::StringArray names;

            for (const auto& entry : juce::RangedDirectoryIterator (folder, false, ".*", juce::File::findFiles))
                names.add (entry.getFile().getFileName());

            return names;
        }

        Run renderWith (const juce::Array<juce::var>& jobs, int workers, const char* plan) const
        {
            const auto jobFile = writeJobFile (jobs, workers, object ({ { "plugin", misbehavingBundle() } }));
            return runPelgrin ({ "render", jobFile.toStdString() }, {}, { { "KELDRA_TEST_MISBEHAVE", plan } });
        }

        void expectFailure (const Run& run, const std::string& message) const
        {
            EXPECT_FALSE (run.timedOut);
            EXPECT_EQ (run.exitCode, 1);
            EXPECT_TRUE (std::regex_match (run.errors, std::regex ("pelgrin: " + message + "\n"))) << run.errors;
            EXPECT_EQ (temporaries(), juce::StringArray{});
        }
    };

    TEST_F (MisbehavingPlugin, RendersAsTheTestInstrumentWhenItIsToldNothing)
    {
        const auto jobFile = writeJobFile ({ shortJob ("a.wav") }, 1, object ({ { "plugin", misbehavingBundle() } }));
        const auto run = render (jobFile);
        EXPECT_EQ (run.json["plugin"].toString().trim(), "Keldra Test Tone");
        EXPECT_TRUE (readWav (file ("a.wav")).readable);
    }

    // Job 0 makes no process call and job 1 all of them, so the sixth call is job 1's with one
    // worker (the calling thread) and with two (a worker thread each), whichever starts first.
    TEST_F (MisbehavingPlugin, WhileAJobRendersTheMessageNamesTheJob)
    {
        const std::vector<Misbehaviour> cases{
            { "crash-in-process@5", "the plug-in crashed while job 1 rendered" },
            { "abort-in-process@5", "the plug-in crashed while job 1 rendered" },
            { "stackoverflow-in-process@5", "the plug-in crashed while job 1 rendered" },
            { "exit-in-process@5", "the plug-in ended the process while job 1 rendered" },
            // State restores run on the main thread for the worker whose job it is.
            // (which job restores first is open with two workers).
            { "crash-in-setState@1", "the plug-in crashed while job [01] rendered" },
            { "exit-in-setState@1", "the plug-in ended the process while job [01] rendered" },
        };

        for (const int workers : { 1, 2 })
        {
            for (const auto& misbehaviour : cases)
            {
                SCOPED_TRACE (std::string (misbehaviour.plan) + " with " + std::to_string (workers) + " workers");
                ASSERT_TRUE (file ("a.wav").replaceWithText (oldContents));
                const auto run = renderWith ({ object ({ { "frames", 0 }, { "out", "a.wav" } }), longJob ("b.wav") },
                                             workers, misbehaviour.plan);
                expectFailure (run, misbehaviour.message);
                EXPECT_EQ (run.output, "");
                EXPECT_EQ (file ("b.wav").loadFileAsString(), oldContents);

                // One worker renders job 0 before job 1 starts; two render both at once.
                if (workers == 1)
                {
                    EXPECT_TRUE (readWav (file ("a.wav")).readable);
                }
            }
        }
    }

    TEST_F (MisbehavingPlugin, AtAnyOtherTimeItIsStillAFailure)
    {
        // The release comes after the batch, unloading after the result line too; the job's reset
        // and the load's look at the bundle make the calls before.
        const struct
        {
            const char* plan;
            const char* message;
            bool resultPrinted;
        } cases[] = {
            { "exit-in-setActive-off@1", "the plug-in ended the process", false },
            { "crash-in-setActive-off@1", "crashed \\(.+\\)", false },
            { "exit-in-terminate@1", "the plug-in ended the process", true },
            { "exit-in-ModuleExit", "the plug-in ended the process", true },
        };

        for (const auto& misbehaviour : cases)
        {
            SCOPED_TRACE (misbehaviour.plan);
            const auto run = renderWith ({ shortJob ("a.wav") }, 1, misbehaviour.plan);
            expectFailure (run, misbehaviour.message);
            EXPECT_EQ (run.json["jobs"].isArray(), misbehaviour.resultPrinted) << run.output;
            EXPECT_TRUE (readWav (file ("a.wav")).readable);
        }
    }

    TEST_F (MisbehavingPlugin, WhileItLoadsEveryCommandFails)
    {
        const auto bundle = misbehavingBundle().toStdString();
        const auto loading = "could not load " + literally (bundle);
        const auto crashed = loading + ": the plug-in crashed while it was loaded";
        const std::vector<std::pair<const char*, std::string>> cases{
            { "crash-in-createInstance", crashed },
            { "abort-in-createInstance", crashed },
            { "stackoverflow-in-createInstance", crashed },
            { "crash-in-initialize", crashed },
            { "exit-in-initialize", loading + ": the plug-in ended the process while it was loaded" },
            { "throw-in-createInstance", loading + ": the plug-in threw an exception: the test module throws" },
        };

        const auto jobFile = writeJobFile ({ shortJob ("x.wav") }, 1, object ({ { "plugin", misbehavingBundle() } }));

        for (const auto& [plan, message] : cases)
        {
            for (const auto& args : std::vector<std::vector<std::string>>{
                     { "scan", bundle }, { "render", jobFile.toStdString() }, { "serve", bundle } })
            {
                SCOPED_TRACE (std::string (plan) + " in " + args[0]);
                const auto run = runPelgrin (args, "{\"jobs\": []}\n", { { "KELDRA_TEST_MISBEHAVE", plan } });
                EXPECT_FALSE (run.timedOut);
                EXPECT_EQ (run.exitCode, 1);
                EXPECT_TRUE (std::regex_match (run.errors, std::regex ("pelgrin: " + message + "\n"))) << run.errors;
                EXPECT_EQ (run.output, "");
            }
        }
    }

    // An early end is at once: no module's unload code runs after the other threads were
    // stopped (on Windows every DLL's detach code, which a plug-in may make wait for ever). The
    // normal end unloads the module, which shows the mark works.
    TEST_F (MisbehavingPlugin, AnEarlyEndRunsNoUnloadCode)
    {
        const auto mark = file ("unloaded");
        const auto badIndex = object ({ { "frames", 512 },
                                        { "out", "a.wav" },
                                        { "params", array ({ object ({ { "index", 99 }, { "value", 0.5 } }) }) } });
        const struct
        {
            const char* name;
            juce::var job;
            const char* plan;
            int exitCode;
            bool unloaded;
        } cases[] = {
            { "success", shortJob ("a.wav"), "", 0, true },
            { "a job error", badIndex, "", 1, false },
            { "a crash", longJob ("a.wav"), "crash-in-process@3", 1, false },
            { "an exit", longJob ("a.wav"), "exit-in-process@3", 1, false },
        };

        for (const auto& end : cases)
        {
            SCOPED_TRACE (end.name);
            mark.deleteFile();
            const auto jobFile = writeJobFile ({ end.job }, 1, object ({ { "plugin", misbehavingBundle() } }));
            const auto run = runPelgrin ({ "render", jobFile.toStdString() }, {},
                                         { { "KELDRA_TEST_MISBEHAVE", end.plan },
                                           { "KELDRA_TEST_UNLOAD_MARK", mark.getFullPathName().toStdString() } });
            EXPECT_EQ (run.exitCode, end.exitCode) << run.errors;
            EXPECT_EQ (mark.exists(), end.unloaded);
        }
    }

    // The load deadline bounds every step that runs the plug-in's code outside a job's process
    // calls: preparing, restoring a job's state, releasing and unloading. What came before the
    // step is kept: a batch's results are written and flushed before the release and unload.
    TEST_F (MisbehavingPlugin, AStepThatNeverEndsEndsAtTheLoadDeadline)
    {
        const auto bundle = misbehavingBundle().toStdString();
        const struct
        {
            const char* plan;
            std::string message;
            bool resultPrinted;
        } cases[] = {
            { "hang-in-setActive", "could not load " + literally (bundle) + ": it did not prepare within 2 s", false },
            { "hang-in-setProcessing", "could not load " + literally (bundle) + ": it did not prepare within 2 s",
              false },
            { "hang-in-setState", "the plug-in did not restore the state of job 0 within 2 s", false },
            // The first setActive is the load's, the second the job's reset.
            { "hang-in-setActive@1", "the plug-in did not restore the state of job 0 within 2 s", false },
            { "hang-in-setActive-off@1", "the plug-in did not release within 2 s", false },
            { "hang-in-terminate@1", "the plug-in did not unload within 2 s", true },
            { "hang-in-ModuleExit", "the plug-in did not unload within 2 s", true },
        };

        for (const auto& misbehaviour : cases)
        {
            SCOPED_TRACE (misbehaviour.plan);
            const auto jobFile =
                writeJobFile ({ shortJob ("a.wav") }, 1, object ({ { "plugin", misbehavingBundle() } }));
            const auto run =
                runPelgrin ({ "render", jobFile.toStdString() }, {},
                            { { "KELDRA_TEST_MISBEHAVE", misbehaviour.plan }, { "KELDRA_LOAD_TIMEOUT", "2" } });
            expectFailure (run, misbehaviour.message);
            EXPECT_EQ (run.json["jobs"].isArray(), misbehaviour.resultPrinted) << run.output;
        }

        // scan's record and serve's replies arrive before the unload, too.
        const std::vector<std::pair<std::vector<std::string>, std::string>> commands{
            { { "scan", bundle }, "\"parameters\": " },
            { { "serve", bundle }, "\"jobs\": []}" },
        };

        for (const auto& [args, lastWords] : commands)
        {
            SCOPED_TRACE (args[0]);
            const auto run =
                runPelgrin (args, "{\"jobs\": []}\n",
                            { { "KELDRA_TEST_MISBEHAVE", "hang-in-ModuleExit" }, { "KELDRA_LOAD_TIMEOUT", "2" } });
            expectFailure (run, "the plug-in did not unload within 2 s");
            EXPECT_NE (run.output.find (lastWords), std::string::npos) << run.output;
        }
    }

} // namespace misbehavingPluginTest
