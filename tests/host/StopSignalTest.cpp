// pelgrin stopped by SIGINT, SIGTERM or SIGHUP half-way through a batch: it removes every
// temporary file it made, leaves what was at every out as it was, and exits with 128 + the
// signal's number after a line that names it.
// Windows has no such signals to send a console program: these cases have no Windows form.
#include <juce_core/juce_core.h>

#if ! JUCE_WINDOWS
#include "support/ChildProcess.h"
#include "support/HostTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace
{
    const juce::String oldContents = "the earlier file";

    struct StopCase
    {
        int number;
        const char* name;
    };

    const std::vector<StopCase> stopSignals{ { SIGINT, "SIGINT" }, { SIGTERM, "SIGTERM" }, { SIGHUP, "SIGHUP" } };

    // Long enough that the signal always comes while the jobs render.
    juce::var longJob (const juce::String& out)
    {
        return object ({ { "frames", 2000000000 }, { "out", out }, { "notes", array ({ note (60, 0, 1000000) }) } });
    }
} // namespace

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

    void expectStopped (const ProcessResult& result, const StopCase& signal) const
    {
        EXPECT_FALSE (result.timedOut);
        EXPECT_EQ (result.exitCode, 128 + signal.number);
        EXPECT_EQ (result.standardError, std::string ("pelgrin: stopped by ") + signal.name + "\n");
        EXPECT_EQ (temporaries(), juce::StringArray{});
        EXPECT_EQ (file ("a.wav").loadFileAsString(), oldContents);
        EXPECT_EQ (file ("b.wav").loadFileAsString(), oldContents);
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

    for (const auto& signal : stopSignals)
    {
        SCOPED_TRACE (signal.name);
        ChildProcess process (pelgrinPath(), { "render", jobFile }, folder.getFullPathName().toStdString());
        ASSERT_TRUE (waitForTemporaries (2));
        process.sendSignal (signal.number);
        expectStopped (process.finish(), signal);
    }
}

TEST_F (StopSignal, ServeRemovesItsTemporariesAndKeepsEarlierFiles)
{
    const auto request =
        juce::JSON::toString (object ({ { "jobs", array ({ longJob ("a.wav"), longJob ("b.wav") }) } }), true);

    for (const auto& signal : stopSignals)
    {
        SCOPED_TRACE (signal.name);
        ChildProcess process (pelgrinPath(), { "serve", testToneBundle().toStdString(), "--workers", "2" },
                              folder.getFullPathName().toStdString());
        std::string line;
        ASSERT_TRUE (process.readLine (line));
        process.write (request.toStdString() + "\n");
        ASSERT_TRUE (waitForTemporaries (2));
        process.sendSignal (signal.number);
        expectStopped (process.finish(), signal);
    }
}

TEST_F (StopSignal, AnIdleServerEndsWithTheSignalsCode)
{
    ChildProcess process (pelgrinPath(), { "serve", testToneBundle().toStdString() },
                          folder.getFullPathName().toStdString());
    std::string line;
    ASSERT_TRUE (process.readLine (line));
    process.sendSignal (SIGTERM);
    // The input stays open until the server has ended: finish closes it, and the end of its
    // input also ends an idle server (with 0), before a loaded machine has run the signal's
    // thread.
    EXPECT_FALSE (process.readLine (line)) << line;
    expectStopped (process.finish(), stopSignals[1]);
}

#endif
