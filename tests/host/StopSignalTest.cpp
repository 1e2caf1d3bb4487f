// pelgrin stopped half-way through a batch, by SIGINT, SIGTERM or SIGHUP (on Windows by the
// console's Ctrl+C) or by a closed pipe at its standard output (SIGPIPE): it removes every
// temporary file it made, leaves what was at every out as it was, keeps what it wrote to
// standard output, and exits with the stop's code after a line that names it.
// Of the console's events wine delivers Ctrl+C alone; the others have no case here.
#include "support/ChildProcess.h"
#include "support/HostTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

namespace stopSignalTest
{
    const juce::String oldContents = "the earlier file";

    struct StopCase
    {
        const char* name;
        int exitCode;
        std::function<void (ChildProcess&)> send;
    };

#if JUCE_WINDOWS
    // The child runs in a console of its own; a helper joins it and presses Ctrl+C there.
    void pressCtrlC (ChildProcess& process)
    {
        const auto sent = runProcess (SEND_CONSOLE_EVENT_BINARY, { std::to_string (process.processId()), "0" });
        ASSERT_EQ (sent.exitCode, 0) << sent.standardError;
    }

    const std::vector<StopCase> stops{ { "CTRL_C_EVENT", 130, pressCtrlC } };
    const StopCase& terminating = stops[0];
#else
    StopCase signalCase (int number, const char* name)
    {
        return { name, 128 + number, [number] (ChildProcess& process) { process.sendSignal (number); } };
    }

    const std::vector<StopCase> stops{ signalCase (SIGINT, "SIGINT"), signalCase (SIGTERM, "SIGTERM"),
                                       signalCase (SIGHUP, "SIGHUP") };
    const StopCase& terminating = stops[1];
#endif

    // Long enough that the stop always comes while the jobs render.
    juce::var longJob (const juce::String& out)
    {
        return object ({ { "frames", 2000000000 }, { "out", out }, { "notes", array ({ note (60, 0, 1000000) }) } });
    }

    class StopSignal : public HostTest
    {
    protected:
        /** Hidden temporary files in the folder. */
        juce::StringArray temporaries() const
        {
            juce::StringArray names;

            for (const auto& entry : juce::RangedDirectoryIterator (folder, false, ".*", juce::File::findFiles))
                names.add (entry.getFile().getFileName());

            return names;
        }

        /** Waits until @p count temporary files exist: the jobs are rendering. */
        bool waitForTemporaries (int count) const
        {
            for (int i = 0; i < 6000; ++i)
            {
                if (temporaries().size() >= count)
                    return true;

                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            }

            return false;
        }

        void expectStopped (const ProcessResult& result, const char* name, int exitCode) const
        {
            EXPECT_FALSE (result.timedOut);
            EXPECT_EQ (result.exitCode, exitCode);
            EXPECT_EQ (result.standardError, std::string ("pelgrin: stopped by ") + name + "\n");
            EXPECT_EQ (temporaries(), juce::StringArray{});
            EXPECT_EQ (file ("a.wav").loadFileAsString(), oldContents);
            EXPECT_EQ (file ("b.wav").loadFileAsString(), oldContents);
        }

        void expectStopped (const ProcessResult& result, const StopCase& stop) const
        {
            expectStopped (result, stop.name, stop.exitCode);
        }

        void SetUp() override
        {
            HostTest::SetUp();
            ASSERT_TRUE (file ("a.wav").replaceWithText (oldContents));
            ASSERT_TRUE (file ("b.wav").replaceWithText (oldContents));
        }
    };

    TEST_F (StopSignal, RenderRemovesItsTemporariesAndKeepsEarlierFiles)
    {
        const auto jobFile = writeJobFile ({ longJob ("a.wav"), longJob ("b.wav") }, 2).toStdString();

        for (const auto& stop : stops)
        {
            SCOPED_TRACE (stop.name);
            ChildProcess process (pelgrinPath(), { "render", jobFile }, folder.getFullPathName().toStdString());
            ASSERT_TRUE (waitForTemporaries (2));
            stop.send (process);
            expectStopped (process.finish(), stop);
        }
    }

    TEST_F (StopSignal, ServeRemovesItsTemporariesAndKeepsEarlierFiles)
    {
        const auto request =
            juce::JSON::toString (object ({ { "jobs", array ({ longJob ("a.wav"), longJob ("b.wav") }) } }), true);

        for (const auto& stop : stops)
        {
            SCOPED_TRACE (stop.name);
            ChildProcess process (pelgrinPath(), { "serve", testToneBundle().toStdString(), "--workers", "2" },
                                  folder.getFullPathName().toStdString());
            std::string line;
            ASSERT_TRUE (process.readLine (line));
            process.write (request.toStdString() + "\n");
            ASSERT_TRUE (waitForTemporaries (2));
            stop.send (process);
            expectStopped (process.finish(), stop);
        }
    }

    TEST_F (StopSignal, AnIdleServerEndsWithTheStopsCode)
    {
        ChildProcess process (pelgrinPath(), { "serve", testToneBundle().toStdString() },
                              folder.getFullPathName().toStdString());
        std::string line;
        ASSERT_TRUE (process.readLine (line));
        terminating.send (process);
        // The input stays open until the server has ended: finish closes it, and the end of its
        // input also ends an idle server (with 0), before a loaded machine has run the signal's
        // thread.
        EXPECT_FALSE (process.readLine (line)) << line;
        expectStopped (process.finish(), terminating);
    }

    // What the process wrote to standard output before the stop reaches it, also what waited in
    // the buffer of a pipe (here the plug-in's lines, which it does not flush).
    TEST_F (StopSignal, WhatWasWrittenToStandardOutputArrives)
    {
        const auto mark = file ("hanging");
        const auto jobFile =
            writeJobFile ({ longJob ("a.wav") }, 1, object ({ { "plugin", misbehavingBundle() } })).toStdString();
        ChildProcess process (pelgrinPath(), { "render", jobFile }, folder.getFullPathName().toStdString(),
                              { { "KELDRA_TEST_MISBEHAVE", "hang-in-process@10,print-in-process@0" },
                                { "KELDRA_TEST_MISBEHAVE_MARK", mark.getFullPathName().toStdString() } });

        for (int i = 0; i < 6000 && ! mark.exists(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));

        ASSERT_TRUE (mark.exists());
        terminating.send (process);
        const auto result = process.finish();
        expectStopped (result, terminating);

        std::string printed;

        for (int i = 0; i < 10; ++i)
            printed += "the test module prints\n";

        EXPECT_EQ (result.standardOutput, printed);
    }

#if ! JUCE_WINDOWS
    // A closed pipe at standard output is a stop too: the plug-in's own output while a job
    // renders meets it, or serve's reply after a batch.
    TEST_F (StopSignal, AClosedOutputPipeIsAStop)
    {
        const auto printing = ChildProcess::Environment{ { "KELDRA_TEST_MISBEHAVE", "print-in-process" } };
        const auto jobFile =
            writeJobFile ({ longJob ("a.wav") }, 1, object ({ { "plugin", misbehavingBundle() } })).toStdString();
        const auto longRequest = juce::JSON::toString (object ({ { "jobs", array ({ longJob ("a.wav") }) } }), true);
        const auto shortRequest = juce::JSON::toString (
            object ({ { "jobs", array ({ object ({ { "frames", 512 }, { "out", "c.wav" } }) }) } }), true);

        struct PipeCase
        {
            const char* name;
            std::vector<std::string> args;
            std::string request; // after the ready line, for serve
            ChildProcess::Environment environment;
        };

        const std::vector<PipeCase> cases{
            { "render, the plug-in prints", { "render", jobFile }, {}, printing },
            { "serve, the plug-in prints",
              { "serve", misbehavingBundle().toStdString() },
              longRequest.toStdString(),
              printing },
            { "serve's reply", { "serve", testToneBundle().toStdString() }, shortRequest.toStdString(), {} },
        };

        for (const auto& pipeCase : cases)
        {
            SCOPED_TRACE (pipeCase.name);
            ChildProcess process (pelgrinPath(), pipeCase.args, folder.getFullPathName().toStdString(),
                                  pipeCase.environment);

            if (! pipeCase.request.empty())
            {
                std::string line;
                ASSERT_TRUE (process.readLine (line));
                process.closeOutput();
                process.write (pipeCase.request + "\n");
            }
            else
            {
                process.closeOutput();
            }

            expectStopped (process.finish(), "SIGPIPE", 128 + SIGPIPE);
        }

        // The served job was done before its reply met the closed pipe.
        EXPECT_TRUE (readWav (file ("c.wav")).readable);
    }
#endif
} // namespace stopSignalTest
