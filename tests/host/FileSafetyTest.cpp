// pelgrin never destroys what is at a job's out, never leaves a file that looks complete but
// is not (also when another job of the batch fails), refuses endless, nested and mistyped
// input, and answers every serve line.
#include "support/HostTestSupport.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace
{
    const juce::String oldContents = "the earlier file";

    std::string nestedArrays (int levels)
    {
        return std::string ((size_t) levels, '[') + std::string ((size_t) levels, ']');
    }

    juce::var longJob (const juce::String& out)
    {
        return object ({ { "frames", 96000 }, { "out", out }, { "notes", array ({ note (60, 0, 96000) }) } });
    }
} // namespace

class FileSafety : public HostTest
{
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        ASSERT_TRUE (file ("empty").createDirectory());
        ASSERT_EQ (mknod (file ("device").getFullPathName().toRawUTF8(), S_IFCHR | 0600, makedev (1, 3)), 0);
        ASSERT_EQ (mkfifo (file ("pipe").getFullPathName().toRawUTF8(), 0600), 0);
        ASSERT_TRUE (file ("out.wav").replaceWithText (oldContents));
    }

    /** Names in the folder besides what SetUp made and @p expected: partial files. */
    juce::StringArray leftovers (const juce::StringArray& expected = {}) const
    {
        juce::StringArray names;

        // Hidden files too: a temporary file is one.
        for (const auto& entry :
             juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        {
            const auto name = entry.getFile().getFileName();

            if (! juce::StringArray{ "empty", "device", "pipe", "out.wav", "instances.log", "job.json" }.contains (
                    name) &&
                ! expected.contains (name) && ! madeByTest.contains (name))
                names.add (name);
        }

        return names;
    }

    /** What SetUp made is untouched and of its kind. */
    void expectSetUpIntact() const
    {
        struct stat info
        {
        };
        EXPECT_TRUE (file ("empty").isDirectory());
        ASSERT_EQ (stat (file ("device").getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_TRUE (S_ISCHR (info.st_mode));
        ASSERT_EQ (stat (file ("pipe").getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_TRUE (S_ISFIFO (info.st_mode));
        EXPECT_EQ (file ("out.wav").loadFileAsString(), oldContents);
    }

    void expectFailure (const Run& run, const std::string& message) const
    {
        EXPECT_FALSE (run.timedOut);
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_EQ (run.errors, "pelgrin: " + message + "\n");
        EXPECT_EQ (run.output, "");
        expectSetUpIntact();
        EXPECT_EQ (leftovers(), juce::StringArray{});
    }

    juce::StringArray madeByTest; // further files a test writes itself
};

TEST_F (FileSafety, RenderRefusesOutputsThatAreNotRegularFilesAndBadInputBeforeWriting)
{
    struct Case
    {
        const char* what;
        juce::var job;
        std::string message;
    };

    const auto job = [] (std::initializer_list<std::pair<const char*, juce::var>> more)
    {
        auto value = object ({ { "frames", 100 }, { "out", "out.wav" } });

        for (const auto& [key, v] : more)
            value.getDynamicObject()->setProperty (key, v);

        return value;
    };

    const std::vector<Case> cases{
        { "an empty out", job ({ { "out", "" } }), "cannot write \"\": the out path is empty" },
        { "no out", object ({ { "frames", 100 } }), "cannot write \"\": the out path is empty" },
        { "out is an empty folder", job ({ { "out", "empty" } }), "cannot write empty" },
        { "out is a device node", job ({ { "out", "device" } }), "cannot write device" },
        { "out is a pipe", job ({ { "out", "pipe" } }), "cannot write pipe" },
        { "out as an array", job ({ { "out", array ({ "a.wav" }) } }), "out must be text, not [\"a.wav\"]" },
        { "a state that never ends", job ({ { "state", "/dev/zero" } }), "cannot read state: /dev/zero" },
        { "a state that is a pipe with no writer", job ({ { "state", "pipe" } }), "cannot read state: pipe" },
        { "frames as text", job ({ { "frames", "abc" } }), "frames must be a number, not \"abc\"" },
        { "frames beyond an int", job ({ { "frames", 1.0e10 } }), "frames must be at most 2147483647, not 1.0e10" },
        { "trim as true", job ({ { "trim", true } }), "trim must be a number, not true" },
        { "a note time beyond an int", job ({ { "notes", array ({ object ({ { "at", 3.0e9 } }) }) } }),
          "notes[0].at must be from -2147483648 to 2147483647, not 3.0e9" },
        { "a parameter index as text", job ({ { "params", array ({ object ({ { "index", "1" } }) }) } }),
          "params[0].index must be a number, not \"1\"" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        expectFailure (runPelgrin ({ "render", writeJobFile ({ c.job }).toStdString() }), c.message);
    }
}

TEST_F (FileSafety, RenderRefusesJobFilesThatAreEndlessNestedOrMistyped)
{
    file ("nested.json").replaceWithText ("{\"jobs\": " + nestedArrays (50000) + "}");
    madeByTest.add ("nested.json");
    const auto withTopLevel = [&] (const char* key, const juce::var& value)
    {
        const auto name = juce::String (key) + ".json";
        madeByTest.add (name);
        return writeJobFile ({ object ({ { "frames", 10 }, { "out", "x.wav" } }) }, 1, object ({ { key, value } }),
                             name)
            .toStdString();
    };

    const std::vector<std::pair<std::string, std::string>> cases{
        { "nested.json", "the job file is not JSON" },
        { "pipe", "the job file is not JSON" },
        { "/dev/zero", "the job file is not JSON" },
        { withTopLevel ("rate", "fast"), "rate must be a number, not \"fast\"" },
        { withTopLevel ("workers", array ({ 4 })), "workers must be a number, not [4]" },
        { withTopLevel ("block", 2147483647), "the block size must be at most 1048576, not 2147483647" },
    };

    for (const auto& [jobFile, message] : cases)
    {
        SCOPED_TRACE (jobFile);
        expectFailure (runPelgrin ({ "render", jobFile }), message);
        EXPECT_EQ (preparedInstances(), 0);
    }
}

TEST_F (FileSafety, TwoJobsWithOneOutAreRefusedBeforeAnythingRenders)
{
    const auto first = object ({ { "frames", 100 }, { "out", "a.wav" } });
    const auto same = object ({ { "frames", 100 }, { "out", "./a.wav" } });
    expectFailure (runPelgrin ({ "render", writeJobFile ({ first, longJob ("b.wav"), same }, 3).toStdString() }),
                   "jobs 0 and 2 both write ./a.wav");
    EXPECT_EQ (preparedInstances(), 0);

    auto serve =
        runPelgrin ({ "serve", testToneBundle().toStdString(), "--workers", "2" },
                    juce::JSON::toString (object ({ { "jobs", array ({ first, same }) } }), true).toStdString() + "\n");
    EXPECT_EQ (serve.exitCode, 1);
    EXPECT_EQ (serve.errors, "pelgrin: jobs 0 and 1 both write ./a.wav\n");
    EXPECT_EQ (leftovers(), juce::StringArray{});
}

TEST_F (FileSafety, AFailedBatchLeavesOnlyCompleteFilesAndEarlierOnesUntouched)
{
    // Eight workers render long jobs while one job fails: every file left under a job's out is
    // complete, the others are absent or what was there before, and no temporary file is left.
    constexpr int repeats = 5;
    constexpr int numJobs = 12;

    for (int r = 0; r < repeats; ++r)
    {
        SCOPED_TRACE ("run " + std::to_string (r));
        juce::Array<juce::var> jobs;
        juce::StringArray outs;

        for (int i = 0; i < numJobs; ++i)
        {
            outs.add ("job" + juce::String (i) + ".wav");
            file (outs[i]).replaceWithText (oldContents);
            jobs.add (i == 6 ? object ({ { "frames", 100 }, { "out", outs[i] }, { "state", "missing.state" } })
                             : longJob (outs[i]));
        }

        const auto run = runPelgrin ({ "render", writeJobFile (jobs, 8).toStdString() });
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_EQ (run.errors, "pelgrin: cannot read state: missing.state\n");

        for (int i = 0; i < numJobs; ++i)
        {
            SCOPED_TRACE (outs[i]);

            if (file (outs[i]).loadFileAsString() == oldContents)
                continue;

            const auto wav = readWav (file (outs[i]));
            ASSERT_TRUE (wav.readable);
            EXPECT_EQ (wav.samples.getNumSamples(), 96000);
        }

        EXPECT_EQ (leftovers (outs), juce::StringArray{});
        EXPECT_EQ (file ("job6.wav").loadFileAsString(), oldContents);
    }
}

TEST_F (FileSafety, ServeAnswersEveryLineOnceAlsoWithNulBytesAndDeepNesting)
{
    ChildProcess process (pelgrinPath(), { "serve", testToneBundle().toStdString() }, folder.getFullPathName().toStdString());
    std::string line;
    ASSERT_TRUE (process.readLine (line));

    const std::vector<std::pair<std::string, std::string>> cases{
        { std::string ("\0\0{\"jobs\": []}\n", 15), "{\"error\": \"request is not JSON\"}" },
        { std::string ("\0\n", 2), "{\"error\": \"request is not JSON\"}" },
        { "{\"jobs\": " + nestedArrays (50000) + "}\n", "{\"error\": \"request is not JSON\"}" },
        { "\xff\xfe{}\n", "{\"error\": \"request is not JSON\"}" },
        { "{\"jobs\": []}\n", "{\"plugin\": \"Keldra Test Tone\", \"version\": \"1.2.3\", \"jobs\": []}" },
    };

    for (const auto& [request, reply] : cases)
    {
        SCOPED_TRACE (juce::String (request.substr (0, 20)).toStdString());
        process.write (request);
        ASSERT_TRUE (process.readLine (line));
        EXPECT_EQ (line, reply);
    }

    const auto result = process.finish();
    EXPECT_EQ (result.exitCode, 0) << result.standardError;
    EXPECT_EQ (result.standardOutput, "");
}
