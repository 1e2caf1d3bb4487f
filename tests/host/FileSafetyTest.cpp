// pelgrin never destroys what is at a job's out, never leaves a file that looks complete but
// is not (also when another job of the batch fails), refuses endless, nested and mistyped
// input, and answers every serve line.
#include "support/ChildProcess.h"
#include "support/HostTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#if JUCE_WINDOWS
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace fileSafetyTest
{
    // Written to out.wav in SetUp and to the prefilled outs of some tests; reading the same text
    // back afterwards shows that the file was neither replaced nor removed.
    const juce::String oldContents = "the earlier file";

#if JUCE_WINDOWS
    // Windows has no device nodes in a folder: its devices are names in every folder. Reading
    // CON waits for the console's input, as /dev/zero never ends.
    const juce::String deviceName = "NUL";
    const juce::String endlessInput = "CON";
#else
    // The name of the character device that SetUp makes with mknod inside the test's folder.
    const juce::String deviceName = "device";
    // /dev/zero never runs out of bytes, so a reader that does not stop at a limit of its own
    // would never return.
    const juce::String endlessInput = "/dev/zero";
#endif

    // Returns levels opening brackets followed by as many closing ones: nestedArrays (3) gives
    // "[[[]]]". At 50000 levels it is well-formed JSON that the tests require to be refused as not
    // JSON.
    std::string nestedArrays (int levels)
    {
        return std::string ((size_t) levels, '[') + std::string ((size_t) levels, ']');
    }

    // 96000 frames with one note held from the start to the end, long enough to keep a worker
    // rendering while another job of the batch fails.
    juce::var longJob (const juce::String& out)
    {
        return object ({ { "frames", 96000 }, { "out", out }, { "notes", array ({ note (60, 0, 96000) }) } });
    }

    // Gives existing a second name; both names are then one file, which no comparison of the path
    // text can tell. Returns true only when the call reports success.
    bool makeHardLink (const juce::File& existing, const juce::File& link)
    {
#if JUCE_WINDOWS
        return CreateHardLinkW (link.getFullPathName().toWideCharPointer(),
                                existing.getFullPathName().toWideCharPointer(), nullptr) != 0;
#else
        return ::link (existing.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()) == 0;
#endif
    }

    /** Makes a symbolic link to @p target (relative to the link's folder) and tells whether
        one is there now: wine's call reports a link made and makes none, and Windows makes
        one only for a user allowed to. */
    bool makeSymbolicLink (const juce::String& target, const juce::File& link, bool toFolder)
    {
#if JUCE_WINDOWS
        const DWORD flags =
            (toFolder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
        // The call's own result is not used: only a reparse-point attribute found on the link's
        // path afterwards counts as a link made.
        CreateSymbolicLinkW (link.getFullPathName().toWideCharPointer(), target.toWideCharPointer(), flags);
        const DWORD attributes = GetFileAttributesW (link.getFullPathName().toWideCharPointer());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
        // symlink makes one kind of link for files and folders alike, so toFolder matters only on
        // Windows.
        juce::ignoreUnused (toFolder);
        return symlink (target.toRawUTF8(), link.getFullPathName().toRawUTF8()) == 0;
#endif
    }

    // SetUp fills the folder with an empty folder, a device, a pipe with no writer and out.wav
    // holding oldContents; expectFailure checks those are unchanged after each refused run and
    // that no other name appeared. A test that writes files of its own lists them in madeByTest so
    // that leftovers passes over them.
    class FileSafety : public HostTest
    {
    protected:
        void SetUp() override
        {
            HostTest::SetUp();
            ASSERT_TRUE (file ("empty").createDirectory());
#if JUCE_WINDOWS
            // A named pipe that nobody ever writes to, held open by the test.
            pipeName = "\\\\.\\pipe\\keldra-file-safety-" + juce::Uuid().toString();
            // One instance, byte mode, 4096-byte buffers both ways. Since nobody connects,
            // expectSetUpIntact can later find that one instance still free, which it would not be
            // had pelgrin opened the pipe.
            pipe = CreateNamedPipeW (pipeName.toWideCharPointer(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                     4096, 4096, 0, nullptr);
            ASSERT_NE (pipe, INVALID_HANDLE_VALUE);
#else
            // A character device and a FIFO. Opening a FIFO to read waits until a writer opens it,
            // and none ever does, so a job that opened it would hang.
            ASSERT_EQ (mknod (file ("device").getFullPathName().toRawUTF8(), S_IFCHR | 0600, makedev (1, 3)), 0);
            ASSERT_EQ (mkfifo (file ("pipe").getFullPathName().toRawUTF8(), 0600), 0);
            // The FIFO is named relative to the folder, so a job's message quotes it as "pipe".
            pipeName = "pipe";
#endif
            ASSERT_TRUE (file ("out.wav").replaceWithText (oldContents));
        }

        void TearDown() override
        {
#if JUCE_WINDOWS
            // Closing the test's handle removes the pipe; the folder made inside the built link
            // lies outside the test's folder, so it is removed here.
            if (pipe != INVALID_HANDLE_VALUE)
                CloseHandle (pipe);

            if (builtLinkTarget != juce::File())
                builtLinkTarget.deleteRecursively();
#endif
            HostTest::TearDown();
        }

        /** Every spelling of the pipe with no writer that names it for the system. */
        juce::StringArray pipeSpellings() const
        {
#if JUCE_WINDOWS
            // JUCE reads \\.\pipe\x as a share (\\pipe\x); the long form it keeps as it stands.
            return { pipeName, "\\\\?\\" + pipeName.substring (4), pipeName.replaceCharacter ('\\', '/') };
#else
            return { pipeName };
#endif
        }

        /** Two spellings of one empty folder, the second through a symbolic link to the first:
            "sub" and "lnk" in the test's folder where the test can make a link, else (under wine,
            which cannot) a folder of its own inside the link that the build made. */
        std::pair<juce::String, juce::String> linkedFolder()
        {
            // Both names enter madeByTest before either is made, so leftovers passes over them
            // whichever branch runs.
            madeByTest.addArray ({ "sub", "lnk" });

            // createDirectory comes first in the &&: without "sub" no link is tried and the
            // fallback runs.
            if (file ("sub").createDirectory() && makeSymbolicLink ("sub", file ("lnk"), true))
                return { "sub", "lnk" };

#if defined(KELDRA_TEST_LINKED_FOLDER)
            const juce::File built (KELDRA_TEST_LINKED_FOLDER);
            // A fresh UUID per call keeps this folder apart from others made inside the shared
            // built folder by earlier runs.
            const auto name = juce::Uuid().toString();
            builtLinkTarget = built.getChildFile ("sub").getChildFile (name);
            EXPECT_TRUE (builtLinkTarget.createDirectory());
            // Full paths, since both lie outside the test's folder; the second reaches the first
            // through the built "lnk".
            return { builtLinkTarget.getFullPathName(),
                     built.getChildFile ("lnk").getChildFile (name).getFullPathName() };
#else
            // With no link of either kind the test fails here, and the pair returned holds two
            // empty strings.
            ADD_FAILURE() << "no symbolic link";
            return {};
#endif
        }

        /** Names in the folder besides what SetUp made and @p expected: partial files. */
        juce::StringArray leftovers (const juce::StringArray& expected = {}) const
        {
            // Lists only the test folder's own entries, files and folders alike, not what lies
            // below them.
            juce::StringArray names;

            // Hidden files too: a temporary file is one.
            for (const auto& entry :
                 juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
            {
                const auto name = entry.getFile().getFileName();

                // A name counts only when it is none of the six fixed names, not in expected and
                // not in madeByTest; expected lets a test name outs it wrote on purpose.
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
            EXPECT_TRUE (file ("empty").isDirectory());
#if JUCE_WINDOWS
            // Nobody connected to the pipe: its one instance is still free.
            EXPECT_TRUE (WaitNamedPipeW (pipeName.toWideCharPointer(), 0));
#else
            // The empty braces zero the struct before stat fills it.
            struct stat info
            {
            };
            // stat follows the name; a character device and a FIFO still found there show that
            // neither was replaced by a regular file.
            ASSERT_EQ (stat (file ("device").getFullPathName().toRawUTF8(), &info), 0);
            EXPECT_TRUE (S_ISCHR (info.st_mode));
            ASSERT_EQ (stat (file ("pipe").getFullPathName().toRawUTF8(), &info), 0);
            EXPECT_TRUE (S_ISFIFO (info.st_mode));
#endif
            EXPECT_EQ (file ("out.wav").loadFileAsString(), oldContents);
        }

        // Besides the run's own checks it requires SetUp's objects unchanged and leftovers empty
        // with no expected names: a refused run must write nothing at all.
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
        juce::String pipeName;        // the pipe with no writer, as a job names it
#if JUCE_WINDOWS
        // Stays INVALID_HANDLE_VALUE when the pipe cannot be made, so TearDown closes only a
        // handle it got.
        HANDLE pipe = INVALID_HANDLE_VALUE;
        juce::File builtLinkTarget; // made by linkedFolder
#endif
    };

    TEST_F (FileSafety, RenderRefusesOutputsThatAreNotRegularFilesAndBadInputBeforeWriting)
    {
        struct Case
        {
            const char* what;
            juce::var job;
            std::string message;
        };

        // Starts from a 100-frame job writing out.wav and sets each given key on it; setProperty
        // replaces a key already there, so { "out", "" } changes out instead of adding one.
        const auto job = [] (std::initializer_list<std::pair<const char*, juce::var>> more)
        {
            auto value = object ({ { "frames", 100 }, { "out", "out.wav" } });

            for (const auto& [key, v] : more)
                value.getDynamicObject()->setProperty (key, v);

            return value;
        };

        // Every case is refused before anything is written. An empty out and a missing out share
        // one message; 2147483647 is the largest 32-bit int, so 1.0e10 frames and a note at 3.0e9
        // are out of range.
        std::vector<Case> cases{
            { "an empty out", job ({ { "out", "" } }), "cannot write \"\": the out path is empty" },
            { "no out", object ({ { "frames", 100 } }), "cannot write \"\": the out path is empty" },
            { "out is an empty folder", job ({ { "out", "empty" } }), "cannot write empty" },
            { "out is a device", job ({ { "out", deviceName } }), "cannot write " + deviceName.toStdString() },
            { "out is a pipe", job ({ { "out", pipeName } }), "cannot write " + pipeName.toStdString() },
            { "out as an array", job ({ { "out", array ({ "a.wav" }) } }), "out must be text, not [\"a.wav\"]" },
            { "a state that never ends", job ({ { "state", endlessInput } }),
              "cannot read state: " + endlessInput.toStdString() },
            { "a state that is a pipe with no writer", job ({ { "state", pipeName } }),
              "cannot read state: " + pipeName.toStdString() },
            { "frames as text", job ({ { "frames", "abc" } }), "frames must be a number, not \"abc\"" },
            { "frames beyond an int", job ({ { "frames", 1.0e10 } }), "frames must be at most 2147483647, not 1.0e10" },
            { "trim as true", job ({ { "trim", true } }), "trim must be a number, not true" },
            { "a note time beyond an int", job ({ { "notes", array ({ object ({ { "at", 3.0e9 } }) }) } }),
              "notes[0].at must be from -2147483648 to 2147483647, not 3.0e9" },
            { "a parameter index as text", job ({ { "params", array ({ object ({ { "index", "1" } }) }) } }),
              "params[0].index must be a number, not \"1\"" },
        };

        // Never opened to learn what it is, in any spelling: the pipe's one instance stays free.
        for (const auto& pipe : pipeSpellings())
            cases.push_back ({ "a state that is a pipe, in another spelling", job ({ { "state", pipe } }),
                               "cannot read state: " + pipe.toStdString() });

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            expectFailure (runPelgrin ({ "render", writeJobFile ({ c.job }).toStdString() }), c.message);
        }
    }

    TEST_F (FileSafety, AnOutThatCannotBeAFileIsRefusedBeforeAnyJobRenders)
    {
        // The first job could render: the second one's out or save_state is found by the batch
        // check, before any instance is made, and named as the job gave it.
        juce::StringArray targets{ "empty", deviceName };
        // pipeSpellings adds one name on POSIX and three on Windows; each target is tried as out
        // and as save_state.
        targets.addArray (pipeSpellings());
#if JUCE_WINDOWS
        // A device name in any folder is the device.
        targets.add ("empty\\NUL");
#endif

        for (const auto& target : targets)
        {
            for (const bool asState : { false, true })
            {
                SCOPED_TRACE (target + (asState ? " as save_state" : " as out"));
                // The instance log goes first, so preparedInstances below counts only this render.
                juce::File (logPath).deleteFile();
                // Only the second job is bad. With the first able to render, first.wav missing
                // from leftovers shows that the batch was checked whole before any job ran.
                const auto second =
                    asState ? object ({ { "frames", 100 }, { "out", "second.wav" }, { "save_state", target } })
                            : object ({ { "frames", 100 }, { "out", target } });
                const auto jobs =
                    juce::Array<juce::var>{ object ({ { "frames", 100 }, { "out", "first.wav" } }), second };
                expectFailure (runPelgrin ({ "render", writeJobFile (jobs, 2).toStdString() }),
                               (asState ? "cannot write state: " : "cannot write ") + target.toStdString());
                EXPECT_EQ (preparedInstances(), 0);

                // serve checks a request as a whole too: nothing of it is written.
                const auto request = juce::JSON::toString (object ({ { "jobs", jobs } }), true).toStdString() + "\n";
                const auto serve = runPelgrin ({ "serve", testToneBundle().toStdString() }, request);
                EXPECT_EQ (serve.exitCode, 1);
                EXPECT_EQ (serve.errors,
                           "pelgrin: " + std::string (asState ? "cannot write state: " : "cannot write ") +
                               target.toStdString() + "\n");
                expectSetUpIntact();
                EXPECT_EQ (leftovers(), juce::StringArray{});
            }
        }
    }

    TEST_F (FileSafety, RenderRefusesJobFilesThatAreEndlessNestedOrMistyped)
    {
        // 50000 nested arrays sit where the jobs list goes; the file enters madeByTest so that
        // leftovers passes over it.
        file ("nested.json").replaceWithText ("{\"jobs\": " + nestedArrays (50000) + "}");
        madeByTest.add ("nested.json");
        // Writes a valid one-job batch with one more top-level key under the name "<key>.json" and
        // returns that name, so each case's message traces to a single mistyped field.
        const auto withTopLevel = [&] (const char* key, const juce::var& value)
        {
            const auto name = juce::String (key) + ".json";
            madeByTest.add (name);
            return writeJobFile ({ object ({ { "frames", 10 }, { "out", "x.wav" } }) }, 1, object ({ { key, value } }),
                                 name)
                .toStdString();
        };

        // The endless input, the device and every pipe spelling are refused as not JSON instead of
        // being read without end; a block of 2147483647 is above the 1048576 limit, which is 2^20.
        std::vector<std::pair<std::string, std::string>> cases{
            { "nested.json", "the job file is not JSON" },
            { endlessInput.toStdString(), "the job file is not JSON" },
            { deviceName.toStdString(), "the job file is not JSON" },
            { withTopLevel ("rate", "fast"), "rate must be a number, not \"fast\"" },
            { withTopLevel ("workers", array ({ 4 })), "workers must be a number, not [4]" },
            { withTopLevel ("block", 2147483647), "the block size must be at most 1048576, not 2147483647" },
        };

        for (const auto& pipe : pipeSpellings())
            cases.push_back ({ pipe.toStdString(), "the job file is not JSON" });

        for (const auto& [jobFile, message] : cases)
        {
            SCOPED_TRACE (jobFile);
            expectFailure (runPelgrin ({ "render", jobFile }), message);
            // No instance prepared: each refusal comes before any instance is made.
            EXPECT_EQ (preparedInstances(), 0);
        }
    }

    TEST_F (FileSafety, TwoJobsWithOneOutAreRefusedBeforeAnythingRenders)
    {
        const auto first = object ({ { "frames", 100 }, { "out", "a.wav" } });
        // "./a.wav" names the same file as "a.wav". The clash is found between jobs 0 and 2,
        // across the long job between them, and the message quotes the later job's spelling.
        const auto same = object ({ { "frames", 100 }, { "out", "./a.wav" } });
        expectFailure (runPelgrin ({ "render", writeJobFile ({ first, longJob ("b.wav"), same }, 3).toStdString() }),
                       "jobs 0 and 2 both write ./a.wav");
        EXPECT_EQ (preparedInstances(), 0);

        // In serve the same pair sits at indices 0 and 1 of the request, so job numbers count
        // within the request.
        auto serve = runPelgrin (
            { "serve", testToneBundle().toStdString(), "--workers", "2" },
            juce::JSON::toString (object ({ { "jobs", array ({ first, same }) } }), true).toStdString() + "\n");
        EXPECT_EQ (serve.exitCode, 1);
        EXPECT_EQ (serve.errors, "pelgrin: jobs 0 and 1 both write ./a.wav\n");
        EXPECT_EQ (leftovers(), juce::StringArray{});
    }

#if JUCE_WINDOWS
    TEST_F (FileSafety, OutsThatNameOneFileInOtherSpellingsAreOneOutput)
    {
        // Windows names files without case (as its file system compares names, beyond ASCII too),
        // takes "/" for "\\", resolves "." and "..", drops a name's trailing dots and reads a long
        // path (\\?\) as the same file; out.wav exists, the others do not yet.
        const auto longForm = "\\\\?\\" + folder.getFullPathName() + "\\a.wav";
        const std::vector<std::pair<juce::String, juce::String>> cases{
            { "a.wav", "A.WAV" },
            { "a.wav", ".\\a.wav" },
            { "a.wav", "sub\\..\\a.wav" },
            { "a.wav", "./A.wav" },
            { "out.wav", "OUT.wav" },
            { "a.wav", longForm },
            { "a.wav", "a.wav." },
            { juce::CharPointer_UTF8 ("\xc3\x84.wav"), juce::CharPointer_UTF8 ("\xc3\xa4.wav") },
        };

        for (const auto& [first, other] : cases)
        {
            SCOPED_TRACE (other);
            const auto jobs = juce::Array<juce::var>{ object ({ { "frames", 100 }, { "out", first } }),
                                                      object ({ { "frames", 100 }, { "out", other } }) };
            // The message quotes the second spelling, the one found to clash with the first.
            expectFailure (runPelgrin ({ "render", writeJobFile (jobs, 2).toStdString() }),
                           "jobs 0 and 1 both write " + other.toStdString());
        }
    }
#endif

    TEST_F (FileSafety, AFailedBatchLeavesOnlyCompleteFilesAndEarlierOnesUntouched)
    {
        // Eight workers render long jobs while one job fails: every file left under a job's out is
        // complete, the others are absent or what was there before, and no temporary file is left.
        constexpr int repeats = 5;
        constexpr int numJobs = 12;
        // writeStateAboveReadLimit returns the name of the file it writes, which goes into
        // madeByTest; job 6 reads huge.state and fails only when its worker reaches that read.
        madeByTest.add (writeStateAboveReadLimit());

        for (int r = 0; r < repeats; ++r)
        {
            SCOPED_TRACE ("run " + std::to_string (r));
            juce::Array<juce::var> jobs;
            juce::StringArray outs;

            for (int i = 0; i < numJobs; ++i)
            {
                outs.add ("job" + juce::String (i) + ".wav");
                // Every out is prefilled with oldContents, so after the run each is either
                // untouched or, when replaced, must be a complete file.
                file (outs[i]).replaceWithText (oldContents);
                jobs.add (i == 6 ? object ({ { "frames", 100 }, { "out", outs[i] }, { "state", "huge.state" } })
                                 : longJob (outs[i]));
            }

            const auto run = runPelgrin ({ "render", writeJobFile (jobs, 8).toStdString() });
            EXPECT_EQ (run.exitCode, 1);
            EXPECT_EQ (run.errors, "pelgrin: cannot read state: huge.state\n");

            for (int i = 0; i < numJobs; ++i)
            {
                SCOPED_TRACE (outs[i]);

                // An out still holding oldContents was never replaced; any other must read as a
                // wav of all 96000 frames, never as a partial one.
                if (file (outs[i]).loadFileAsString() == oldContents)
                    continue;

                const auto wav = readWav (file (outs[i]));
                ASSERT_TRUE (wav.readable);
                EXPECT_EQ (wav.samples.getNumSamples(), 96000);
            }

            // The outs are passed as expected names, so only temporary or stray files count as
            // leftovers.
            EXPECT_EQ (leftovers (outs), juce::StringArray{});
            // Job 6 failed, so its out keeps the earlier text.
            EXPECT_EQ (file ("job6.wav").loadFileAsString(), oldContents);
        }
    }

    TEST_F (FileSafety, ServeAnswersEveryLineOnceAlsoWithNulBytesAndDeepNesting)
    {
        ChildProcess process (pelgrinPath(), { "serve", testToneBundle().toStdString() },
                              folder.getFullPathName().toStdString());
        std::string line;
        // The first line is the ready line; it is read and set aside before the requests.
        ASSERT_TRUE (process.readLine (line));

        // Each bad request gets exactly one error reply and serve goes on. The first holds two NUL
        // bytes before a valid request, and its length of 15 is given because the constructor from
        // a plain C string would stop at the first NUL. Two requests on one line are not JSON
        // either, and the final empty request shows that serve outlived all of them.
        const std::vector<std::pair<std::string, std::string>> cases{
            { std::string ("\0\0{\"jobs\": []}\n", 15), "{\"error\": \"request is not JSON\"}" },
            { std::string ("\0\n", 2), "{\"error\": \"request is not JSON\"}" },
            { "{\"jobs\": " + nestedArrays (50000) + "}\n", "{\"error\": \"request is not JSON\"}" },
            { "\xff\xfe{}\n", "{\"error\": \"request is not JSON\"}" },
            { "{\"jobs\": []} {\"jobs\": []}\n", "{\"error\": \"request is not JSON\"}" },
            // Ends the input of a program reading its standard input as text on Windows.
            { "\x1a\n", "{\"error\": \"request is not JSON\"}" },
            { "{\"jobs\": []}\n", "{\"plugin\": \"Keldra Test Tone\", \"version\": \"1.2.3\", \"jobs\": []}" },
        };

        for (const auto& [request, reply] : cases)
        {
            // Only the first 20 bytes go into the trace, since the nested request runs to 100011
            // bytes.
            SCOPED_TRACE (juce::String (request.substr (0, 20)).toStdString());
            process.write (request);
            ASSERT_TRUE (process.readLine (line));
            EXPECT_EQ (line, reply);
        }

        // finish after the last reply must see exit code 0 and no further standard output.
        const auto result = process.finish();
        EXPECT_EQ (result.exitCode, 0) << result.standardError;
        EXPECT_EQ (result.standardOutput, "");
    }

    TEST_F (FileSafety, ABatchIsCheckedWholeBeforeItsFirstJobRenders)
    {
        // The bad job comes second: nothing of the first may be written, in render and in serve.
        const auto first = object ({ { "frames", 100 }, { "out", "first.wav" } });
        // Starts from a 100-frame job writing second.wav and sets the given keys, so only the
        // named field is bad.
        const auto bad = [] (std::initializer_list<std::pair<const char*, juce::var>> keys)
        {
            auto job = object ({ { "frames", 100 }, { "out", "second.wav" } });

            for (const auto& [key, value] : keys)
                job.getDynamicObject()->setProperty (key, value);

            return job;
        };

        // Types, ranges, parameters and paths are all covered; "." as a state is the folder itself
        // and "" an empty path, and both are refused as unreadable states.
        const std::vector<std::pair<juce::var, std::string>> cases{
            { bad ({ { "frames", "abc" } }), "frames must be a number, not \"abc\"" },
            { bad ({ { "frames", -1 } }), "frames must not be negative: -1" },
            { bad ({ { "notes", array ({ object ({ { "key", "c" } }) }) } }),
              "notes[0].key must be a number, not \"c\"" },
            { bad ({ { "params", array ({ object ({ { "index", 99 } }) }) } }), "no parameter 99" },
            { bad ({ { "out", "empty" } }), "cannot write empty" },
            { bad ({ { "save_state", "empty" } }), "cannot write state: empty" },
            { bad ({ { "save_state", deviceName } }), "cannot write state: " + deviceName.toStdString() },
            // What a job can only meet when it starts is found before the first job too.
            { bad ({ { "out", "missing/second.wav" } }), "cannot write missing/second.wav" },
            { bad ({ { "save_state", "missing/second.state" } }), "cannot write state: missing/second.state" },
            { bad ({ { "state", "missing.state" } }), "cannot read state: missing.state" },
            { bad ({ { "state", "." } }), "cannot read state: ." },
            { bad ({ { "state", "" } }), "cannot read state: " },
        };

        for (const auto& [job, message] : cases)
        {
            SCOPED_TRACE (message);
            // The same pair goes to render as a file and to serve as one request line; both must
            // refuse it with the same message.
            expectFailure (runPelgrin ({ "render", writeJobFile ({ first, job }).toStdString() }), message);

            const auto request = juce::JSON::toString (object ({ { "jobs", array ({ first, job }) } }), true);
            auto serve = runPelgrin ({ "serve", testToneBundle().toStdString() }, request.toStdString() + "\n");
            EXPECT_EQ (serve.exitCode, 1);
            EXPECT_EQ (serve.errors, "pelgrin: " + message + "\n");
            expectSetUpIntact();
            EXPECT_EQ (leftovers(), juce::StringArray{});
        }
    }

    TEST_F (FileSafety, NullReadsAsTheKeysDefaultInRenderAndServe)
    {
        // Written as text so that each null reaches pelgrin as written: the same frames, out,
        // parameter and note as plain, with trim, state, save_state, vel and both at keys given as
        // null.
        const auto request = [] (const juce::String& out)
        {
            return "{\"frames\": 2000, \"trim\": null, \"state\": null, \"save_state\": null, \"out\": \"" + out +
                   "\", \"params\": [{\"index\": 0, \"value\": 0.5, \"at\": null}], \"notes\": [{\"key\": 69, "
                   "\"vel\": null, \"at\": null, \"off\": 1500}]}";
        };
        // plain is the reference: the same job with the null keys left out, rendered first so that
        // its samples can be compared.
        const auto plain = object ({ { "frames", 2000 },
                                     { "out", "plain.wav" },
                                     { "params", array ({ object ({ { "index", 0 }, { "value", 0.5 } }) }) },
                                     { "notes", array ({ note (69, 0, 1500) }) } });
        madeByTest.addArray ({ "plain.wav", "nulls.wav", "served.wav", "nulls.json" });
        // nulls.json gives null for rate, block and workers at the top level too.
        file ("nulls.json")
            .replaceWithText ("{\"plugin\": " + juce::JSON::toString (testToneBundle()) +
                              ", \"rate\": null, \"block\": null, \"workers\": "
                              "null, \"jobs\": [" +
                              request ("nulls.wav") + "]}");

        render (writeJobFile ({ plain }));
        const auto run = render ("nulls.json");
        // The printed result names nulls.wav, and a null trim adds no "trimmed" entry to it.
        EXPECT_EQ (juce::JSON::toString (run.json["jobs"][0]["out"]), "\"nulls.wav\"");
        EXPECT_FALSE (run.json["jobs"][0].hasProperty ("trimmed"));

        ChildProcess serve (pelgrinPath(), { "serve", testToneBundle().toStdString() },
                            folder.getFullPathName().toStdString());
        std::string line;
        ASSERT_TRUE (serve.readLine (line));
        // serve accepts a null "cmd" beside the jobs and renders served.wav.
        serve.write ("{\"jobs\": [" + request ("served.wav").toStdString() + "], \"cmd\": null}\n");
        ASSERT_TRUE (serve.readLine (line));
        EXPECT_TRUE (juce::String (line).contains ("\"out\": \"served.wav\"")) << line;
        // An empty request is answered as well before finish, which must see exit code 0.
        serve.write ("{\"jobs\": []}\n");
        ASSERT_TRUE (serve.readLine (line));
        EXPECT_EQ (serve.finish().exitCode, 0);

        const auto expected = readWav (file ("plain.wav"));
        ASSERT_EQ (expected.samples.getNumSamples(), 2000);

        for (const auto* name : { "nulls.wav", "served.wav" })
        {
            SCOPED_TRACE (name);
            const auto wav = readWav (file (name));
            ASSERT_EQ (wav.samples.getNumSamples(), 2000);

            // Both channels, all 2000 samples, must equal plain's; ASSERT_EQ stops at the first
            // mismatch instead of reporting thousands.
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 2000; ++i)
                    ASSERT_EQ (wav.samples.getSample (c, i), expected.samples.getSample (c, i)) << c << " " << i;
        }

        EXPECT_EQ (leftovers(), juce::StringArray{});
    }

    TEST_F (FileSafety, AnOutputThatIsAnInputOfTheBatchIsRefused)
    {
        // out and save_state are never the batch file or a job's state, also through another
        // spelling, a link or a hard link: each would be replaced while, or before, it is read.
        ASSERT_TRUE (file ("a.state").replaceWithText ("state a"));
        ASSERT_TRUE (file ("b.state").replaceWithText ("state b"));
        // linked records whether the symbolic link exists; the link case below is added only then.
        const bool linked = makeSymbolicLink ("job.json", file ("job-link.json"), false);
        // a-hard.state becomes a second name for a.state: one file under another path.
        ASSERT_TRUE (makeHardLink (file ("a.state"), file ("a-hard.state")));
        madeByTest.addArray ({ "a.state", "b.state", "job-link.json", "a-hard.state" });

        // Each job reads a.state unless told otherwise; save_state is set only when given, as a
        // void var stands for leaving it out.
        const auto job = [] (const juce::String& out, juce::var saveState = {}, juce::var state = "a.state")
        {
            auto value = object ({ { "frames", 100 }, { "out", out }, { "state", state } });

            if (! saveState.isVoid())
                value.getDynamicObject()->setProperty ("save_state", saveState);

            return value;
        };
        // A job reading b.state, so b.state is the state of whichever index this job takes in a
        // case.
        const auto other = object ({ { "frames", 100 }, { "out", "other.wav" }, { "state", "b.state" } });

        struct Case
        {
            const char* what;
            juce::Array<juce::var> jobs;
            std::string message;
        };

        std::vector<Case> cases{
            { "out is the batch file", { job ("job.json") }, "cannot write job.json: it is the batch file" },
            { "out is the batch file by another name",
              { job ("./sub/../job.json") },
              "cannot write ./sub/../job.json: it is the batch file" },
            { "out is the job's state", { job ("a.state") }, "cannot write a.state: it is the state of job 0" },
            { "out is a hard link to the job's state",
              { job ("a-hard.state") },
              "cannot write a-hard.state: it is the state of job 0" },
            { "out is another job's state",
              { job ("x.wav"), other, job ("b.state", {}, "a.state") },
              "cannot write b.state: it is the state of job 1" },
            { "save_state is the batch file",
              { job ("x.wav", "job.json") },
              "cannot write state: job.json: it is the batch file" },
            { "save_state is another job's state",
              { job ("x.wav", "b.state"), other },
              "cannot write state: b.state: it is the state of job 1" },
            // A job's own state is its save_state only when no other job reads it, in either order:
            // the other job would read the old or the new state depending on the workers.
            { "save_state is its own state that a later job reads",
              { job ("x.wav", "a.state"), job ("y.wav") },
              "cannot write state: a.state: it is the state of job 1" },
            { "save_state is its own state that an earlier job reads",
              { job ("x.wav"), job ("y.wav", "a.state") },
              "cannot write state: a.state: it is the state of job 0" },
        };

        if (linked)
            cases.push_back ({ "out is a link to the batch file",
                               { job ("job-link.json") },
                               "cannot write job-link.json: it is the batch file" });

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            // writeJobFile is given 2 here; the batch file's text is kept to show that the refused
            // run did not rewrite it.
            const auto jobFile = writeJobFile (c.jobs, 2);
            const auto before = file (jobFile).loadFileAsString();
            expectFailure (runPelgrin ({ "render", jobFile.toStdString() }), c.message);
            EXPECT_EQ (file (jobFile).loadFileAsString(), before);
            // Both states keep their text: neither was replaced before the refusal.
            EXPECT_EQ (file ("a.state").loadFileAsString(), "state a");
            EXPECT_EQ (file ("b.state").loadFileAsString(), "state b");
            EXPECT_EQ (preparedInstances(), 0);
        }

        // In serve the states are the inputs.
        const auto request =
            juce::JSON::toString (object ({ { "jobs", array ({ job ("x.wav"), other, job ("b.state") }) } }), true);
        // The three jobs match the render case "out is another job's state"; only the error and
        // the untouched b.state are checked.
        auto serve = runPelgrin ({ "serve", testToneBundle().toStdString() }, request.toStdString() + "\n");
        EXPECT_EQ (serve.exitCode, 1);
        EXPECT_EQ (serve.errors, "pelgrin: cannot write b.state: it is the state of job 1\n");
        EXPECT_EQ (file ("b.state").loadFileAsString(), "state b");
        EXPECT_EQ (leftovers(), juce::StringArray{});
    }

    TEST_F (FileSafety, EveryOutputOfABatchIsAFileOfItsOwn)
    {
        // sub and lnk name one folder two ways; which pair comes back depends on whether the test
        // could make a link here.
        const auto [sub, lnk] = linkedFolder();
        // hard.wav becomes a second name for out.wav, so the two paths differ while the file is
        // one.
        ASSERT_TRUE (makeHardLink (file ("out.wav"), file ("hard.wav")));
        madeByTest.add ("hard.wav");

        const auto job = [] (const juce::String& out, juce::var saveState = {})
        {
            auto value = object ({ { "frames", 100 }, { "out", out } });

            if (! saveState.isVoid())
                value.getDynamicObject()->setProperty ("save_state", saveState);

            return value;
        };

        struct Case
        {
            const char* what;
            juce::Array<juce::var> jobs;
            std::string message;
        };

        // Any two writes to one file in a batch are refused: out and save_state of one job, either
        // order across jobs, a path through the linked folder and a hard link. The message quotes
        // the later spelling.
        const std::vector<Case> cases{
            { "out and save_state of one job",
              { job ("a.wav", "a.wav") },
              "job 0 writes a.wav as both out and save_state" },
            { "a save_state and a later out",
              { job ("a.wav", "s.state"), job ("s.state") },
              "jobs 0 and 1 both write s.state" },
            { "an out and a later save_state",
              { job ("a.wav"), job ("b.wav", "./a.wav") },
              "jobs 0 and 1 both write ./a.wav" },
            { "two save_states",
              { job ("a.wav", "s.state"), job ("b.wav", "s.state") },
              "jobs 0 and 1 both write s.state" },
            { "one file through a linked folder",
              { job (sub + "/d.wav"), job (lnk + "/d.wav") },
              "jobs 0 and 1 both write " + (lnk + "/d.wav").toStdString() },
            { "a file and its hard link", { job ("out.wav"), job ("hard.wav") }, "jobs 0 and 1 both write hard.wav" },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            expectFailure (runPelgrin ({ "render", writeJobFile (c.jobs, 2).toStdString() }), c.message);
            EXPECT_EQ (preparedInstances(), 0);
            // sub stays empty: nothing was written through either name.
            EXPECT_EQ (file (sub).getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
        }
    }

#if ! JUCE_WINDOWS
    TEST_F (FileSafety, OutputsThroughABindMountAreOneFile)
    {
        // A bind mount is no link: only the folder's device and inode tell that mnt/d.wav is
        // sub/d.wav before either exists. The mount is made in a mount namespace of pelgrin's own,
        // so it goes with it.
        ASSERT_TRUE (file ("sub").createDirectory());
        ASSERT_TRUE (file ("mnt").createDirectory());
        madeByTest.addArray ({ "sub", "mnt" });
        const auto jobFile = writeJobFile ({ object ({ { "frames", 100 }, { "out", "sub/d.wav" } }),
                                             object ({ { "frames", 100 }, { "out", "mnt/d.wav" } }) },
                                           2);
        juce::File unshare;

        // Searches each PATH entry in order for a file named unshare and keeps the first one
        // found.
        for (const auto& dir :
             juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", ""), ":", ""))
            if (const auto candidate = juce::File (dir).getChildFile ("unshare");
                unshare == juce::File() && candidate.existsAsFile())
                unshare = candidate;

        if (unshare == juce::File())
            GTEST_SKIP() << "no unshare program";

        // Runs the shell command in a new user namespace mapped to root and a new mount namespace,
        // after bind-mounting sub on mnt; the log path goes in through KELDRA_TEST_TONE_LOG so
        // that preparedInstances can be checked afterwards.
        const auto inOwnMount = [&] (const std::string& command)
        {
            return runProcess (unshare.getFullPathName().toStdString(),
                               { "--map-root-user", "--mount", "sh", "-c", "mount --bind sub mnt && " + command },
                               folder.getFullPathName().toStdString(),
                               { { "KELDRA_TEST_TONE_LOG", logPath.toStdString() } });
        };

        // The probe runs the mount alone; where it fails, the test is skipped, not failed, with
        // the reason the shell gave.
        if (const auto probe = inOwnMount ("test -d mnt"); probe.exitCode != 0)
            GTEST_SKIP() << "no bind mount can be made here: " << probe.standardError;

        // exec replaces the shell with pelgrin, so the exit code and the output of the run are
        // pelgrin's own.
        const auto run = inOwnMount ("exec \"" + pelgrinPath() + "\" render " + jobFile.toStdString());
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_EQ (run.standardError, "pelgrin: jobs 0 and 1 both write mnt/d.wav\n");
        EXPECT_EQ (run.standardOutput, "");
        EXPECT_EQ (preparedInstances(), 0);
        EXPECT_EQ (file ("sub").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
        EXPECT_EQ (leftovers(), juce::StringArray{});
    }

    // A link at out is made by the test, which wine cannot do; Windows never replaces a read-only
    // file (see the Windows form below).

    TEST_F (FileSafety, ALinkAtOutIsReplacedAndItsTargetKeptAReadOnlyOutIsReplaced)
    {
        ASSERT_TRUE (file ("target.txt").replaceWithText ("the link's target"));
        // linked.wav is a symbolic link to target.txt, and locked.wav is made read-only below.
        ASSERT_EQ (symlink ("target.txt", file ("linked.wav").getFullPathName().toRawUTF8()), 0);
        ASSERT_TRUE (file ("locked.wav").replaceWithText (oldContents));
        ASSERT_EQ (chmod (file ("locked.wav").getFullPathName().toRawUTF8(), 0444), 0);
        madeByTest.addArray ({ "target.txt", "linked.wav", "locked.wav" });

        render (writeJobFile ({ object ({ { "frames", 100 }, { "out", "linked.wav" } }),
                                object ({ { "frames", 100 }, { "out", "locked.wav" } }) }));

        struct stat info
        {
        };
        // lstat does not follow a link: a regular file at linked.wav shows that the link itself
        // was replaced, not written through.
        ASSERT_EQ (lstat (file ("linked.wav").getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_TRUE (S_ISREG (info.st_mode));
        EXPECT_EQ (readWav (file ("linked.wav")).samples.getNumSamples(), 100);
        EXPECT_EQ (file ("target.txt").loadFileAsString(), "the link's target");

        // umask can only be read by setting it, so it is set to 0 and at once put back.
        const auto mask = umask (0);
        umask (mask);
        ASSERT_EQ (stat (file ("locked.wav").getFullPathName().toRawUTF8(), &info), 0);
        // The replaced read-only file has fresh permissions, 0644 less the umask, not its old
        // 0444; under a umask of 022 that is 0644.
        EXPECT_EQ (info.st_mode & 0777, 0644 & ~mask);
        EXPECT_EQ (readWav (file ("locked.wav")).samples.getNumSamples(), 100);
        EXPECT_EQ (leftovers(), juce::StringArray{});
    }
#else
    TEST_F (FileSafety, AReadOnlyOutIsRefusedBeforeAnythingRenders)
    {
        // Windows would refuse to rename the finished file over it: refused by the batch check
        // instead, like any out that cannot be written, and left as it was.
        for (const auto* name : { "locked.wav", "locked.state" })
        {
            // Both files hold oldContents and are made read-only before any run.
            ASSERT_TRUE (file (name).replaceWithText (oldContents));
            ASSERT_TRUE (
                SetFileAttributesW (file (name).getFullPathName().toWideCharPointer(), FILE_ATTRIBUTE_READONLY));
        }

        madeByTest.addArray ({ "locked.wav", "locked.state" });
        const auto first = object ({ { "frames", 100 }, { "out", "first.wav" } });
        const std::vector<std::pair<juce::var, std::string>> cases{
            { object ({ { "frames", 100 }, { "out", "locked.wav" } }), "cannot write locked.wav" },
            { object ({ { "frames", 100 }, { "out", "second.wav" }, { "save_state", "locked.state" } }),
              "cannot write state: locked.state" },
        };

        for (const auto& [job, message] : cases)
        {
            SCOPED_TRACE (message);
            expectFailure (runPelgrin ({ "render", writeJobFile ({ first, job }, 2).toStdString() }), message);
            EXPECT_EQ (preparedInstances(), 0);

            for (const auto* name : { "locked.wav", "locked.state" })
            {
                EXPECT_EQ (file (name).loadFileAsString(), oldContents);
                // Still read-only after the refusal, as well as unchanged.
                EXPECT_NE (GetFileAttributesW (file (name).getFullPathName().toWideCharPointer()) &
                               FILE_ATTRIBUTE_READONLY,
                           0u);
            }
        }

        // Writable again, so that the test's folder can be removed.
        for (const auto* name : { "locked.wav", "locked.state" })
            SetFileAttributesW (file (name).getFullPathName().toWideCharPointer(), FILE_ATTRIBUTE_NORMAL);
    }
#endif

    TEST_F (FileSafety, AnOutOfTheLongestLegalNameIsWritten)
    {
        // The temporary file beside it has a longer name of its own: it is cut to fit.
        const auto ascii = juce::String::repeatedString ("a", 251) + ".wav";
        const auto wide =
            juce::String::repeatedString (juce::CharPointer_UTF8 ("\xc3\xa9"), 125) + "x.wav"; // 255 bytes
        // 125 two-byte characters and "x.wav" make 250 + 5 = 255 bytes; the assertion keeps that
        // count true.
        ASSERT_EQ (wide.getNumBytesAsUTF8(), 255u);
        // The ASCII name, 251 a's and ".wav", is 255 characters, the longest name many file
        // systems allow.
        madeByTest.addArray ({ ascii, wide });

        // The second job also saves s.state, so a long-named out is written beside a state.
        render (writeJobFile ({ object ({ { "frames", 100 }, { "out", ascii } }),
                                object ({ { "frames", 100 }, { "out", wide }, { "save_state", "s.state" } }) }));
        madeByTest.add ("s.state");
        EXPECT_EQ (readWav (file (ascii)).samples.getNumSamples(), 100);
        EXPECT_EQ (readWav (file (wide)).samples.getNumSamples(), 100);
        EXPECT_EQ (leftovers(), juce::StringArray{});
    }

    TEST_F (FileSafety, ABatchThatFailsAfterRenderingStartedLeavesNoTemporaryFile)
    {
        // A state that cannot be saved fails its job after it has rendered, while the other
        // workers make, write and commit their files.
        constexpr int repeats = 12;
        juce::Array<juce::var> jobs;
        juce::StringArray outs;

        for (int i = 0; i < 12; ++i)
        {
            // outs lists both the wav and the state names, so leftovers passes over every file the
            // batch may complete.
            outs.add ("j" + juce::String (i) + ".wav");
            outs.add ("j" + juce::String (i) + ".state");
            // Frames cycle through 2000, 5000, 8000 and 11000 with i % 4, so the jobs finish at
            // different times; only job 5's save_state lies in the missing folder "nowhere".
            jobs.add (object ({ { "frames", 2000 + 3000 * (i % 4) },
                                { "out", outs[outs.size() - 2] },
                                { "save_state", i == 5 ? juce::String ("nowhere/x.state") : outs[outs.size() - 1] },
                                { "notes", array ({ note (60, 0, 1000) }) } }));
        }

        const auto jobFile = writeJobFile (jobs, 8).toStdString();

        for (int r = 0; r < repeats; ++r)
        {
            SCOPED_TRACE ("run " + std::to_string (r));
            // Twelve runs of the same batch file, each checked for the one message and no
            // leftovers.
            const auto run = runPelgrin ({ "render", jobFile });
            EXPECT_EQ (run.exitCode, 1);
            EXPECT_EQ (run.errors, "pelgrin: cannot write state: nowhere/x.state\n");
            EXPECT_EQ (leftovers (outs), juce::StringArray{});
        }
    }

    TEST_F (FileSafety, AJobAboveTheLargestSingleWriteIsWrittenWhole)
    {
        // 2^28 stereo frames are 2 GiB of samples, above the 0x7ffff000 bytes Linux writes at once.
        constexpr int frames = 1 << 28;
        // 2^28 frames at 8 bytes each is 2^31 bytes, 2 GiB, and 2^30 bytes, 1 GiB, more are asked
        // for on top.
        constexpr juce::int64 bytesNeeded = (juce::int64) frames * 8 + ((juce::int64) 1 << 30);

        if (folder.getBytesFreeOnVolume() < bytesNeeded)
            GTEST_SKIP() << "needs " << bytesNeeded << " bytes of free disk space";

        madeByTest.add ("big.wav");
        // A block of 1048576, the largest allowed, and a note over the last 4800 frames, so the
        // end of the file must hold sound.
        const auto run = runPelgrin (
            { "render", writeJobFile ({ object ({ { "frames", frames },
                                                  { "out", "big.wav" },
                                                  { "notes", array ({ note (69, frames - 4800, frames) }) } }) },
                                      1, object ({ { "block", 1048576 } }))
                            .toStdString() });
        EXPECT_EQ (run.exitCode, 0) << run.errors;

        juce::WavAudioFormat wav;
        // The stream is released into the reader; true has it deleted if no reader can be made.
        std::unique_ptr<juce::AudioFormatReader> reader (
            wav.createReaderFor (file ("big.wav").createInputStream().release(), true));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, frames);
        EXPECT_EQ (reader->numChannels, 2u);

        // The note at the very end is there: the last piece was written too.
        juce::AudioBuffer<float> tail (2, 4800);
        // Reads 4800 frames from position frames - 4800 into both channels of tail.
        ASSERT_TRUE (reader->read (&tail, 0, 4800, frames - 4800, true, true));
        EXPECT_GT (tail.getMagnitude (0, 0, 4800), 0.01f);
        // The reader is released before the file is deleted, since it holds the file open.
        reader.reset();
        file ("big.wav").deleteFile();
        EXPECT_EQ (leftovers(), juce::StringArray{});
    }

    TEST_F (FileSafety, ANumberTooLargeForADoubleIsQuotedAsTheJobGaveIt)
    {
        // Writes huge.json with the given top-level text and second job after a first job whose
        // key x holds 1e999; no expected message names x.
        const auto jobFile = [&] (const juce::String& top, const juce::String& job)
        {
            madeByTest.add ("huge.json");
            file ("huge.json")
                .replaceWithText ("{\"plugin\": " + juce::JSON::toString (testToneBundle()) + top +
                                  ", \"jobs\": [{\"frames\": 10, \"out\": \"a.wav\", \"x\": 1e999}, " + job + "]}");
            return std::string ("huge.json");
        };

        // Each bad number is quoted exactly as the file spells it, 1E+999 and -2e400 alike. The
        // "1e999" under tag in notes[1] is text and raises nothing.
        const std::vector<std::tuple<juce::String, juce::String, std::string>> cases{
            { ", \"rate\": 1E+999", "{\"out\": \"b.wav\"}", "rate must be a finite number, not 1E+999" },
            { "", "{\"frames\": 1e999, \"out\": \"b.wav\"}", "frames must be a finite number, not 1e999" },
            { "", "{\"frames\": -2e400, \"out\": \"b.wav\"}", "frames must be a finite number, not -2e400" },
            { "", "{\"out\": \"b.wav\", \"notes\": [{\"at\": 1}, {\"tag\": \"1e999\", \"at\": 3e999}]}",
              "notes[1].at must be from -2147483648 to 2147483647, not 3e999" },
            { "", "{\"out\": \"b.wav\", \"params\": [{\"index\": 0, \"value\": 2e308}]}",
              "params[0].value must be a finite number, not 2e308" },
            // A key given twice counts as its last value, as the parser reads it.
            { "", "{\"frames\": 4e999, \"frames\": 5e999, \"out\": \"b.wav\"}",
              "frames must be a finite number, not 5e999" },
        };

        for (const auto& [top, job, message] : cases)
        {
            SCOPED_TRACE (message);
            expectFailure (runPelgrin ({ "render", jobFile (top, job) }), message);
        }

        // serve reports a trim of 1e999 as outside the int range, not as a non-finite number.
        const auto serve = runPelgrin ({ "serve", testToneBundle().toStdString() },
                                       "{\"jobs\": [{\"out\": \"b.wav\", \"trim\": 1e999}]}\n");
        EXPECT_EQ (serve.errors, "pelgrin: trim must be from -2147483648 to 2147483647, not 1e999\n");
    }

} // namespace fileSafetyTest
