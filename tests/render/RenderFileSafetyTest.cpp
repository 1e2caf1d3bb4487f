// keldra_render never destroys what is at its output path, never leaves a file that looks
// complete but is not, refuses endless or nested input, and reports what it could not render
// instead of writing silence.
#include "RenderTestSupport.h"
#include "support/StateBuilder.h"
#include "support/TestPatches.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace rendertest;

namespace renderFileSafetyTest
{
    // Each failing case fills out.wav with this text first and compares it afterwards, so any
    // change to the earlier output shows, truncation included.
    const std::string oldContents = "the earlier file";

    // Writes a state in which synth 1001 plays the test sine at 440 Hz, and returns its name
    // relative to the workspace.
    std::string sineState (const Workspace& workspace)
    {
        StateBuilder state;
        auto synth = state.addSynth (1001, TestPatches::sine());
        StateBuilder::setParameter (synth, "freq", 440.0);
        state.writeBlob (workspace.path ("sine.state"));
        return "sine.state";
    }

    /** Names in the folder that a render left behind and that no test made: partial files. */
    std::vector<std::string> leftovers (const Workspace& workspace, const std::vector<std::string>& known)
    {
        // The search does not recurse ("false") and matches "*" for files and folders alike, so
        // any name at the folder's top level is caught.
        std::vector<std::string> names;

        // Hidden files too: a temporary file is one.
        for (const auto& entry :
             juce::RangedDirectoryIterator (workspace.getFolder(), false, "*", juce::File::findFilesAndDirectories))
        {
            const auto name = entry.getFile().getFileName().toStdString();

            if (std::find (known.begin(), known.end(), name) == known.end())
                names.push_back (name);
        }

        return names;
    }

    // Builds a job whose notes value is levels arrays nested in one another; for example, levels 2
    // gives "notes": [[]]. Apart from its depth the job is well formed.
    std::string nested (int levels)
    {
        return "{\"state\": \"sine.state\", \"notes\": " + std::string ((size_t) levels, '[') +
               std::string ((size_t) levels, ']') + "}";
    }

    // One failing job: what job.json holds, the exact error, an optional set-up run after the
    // standard files, and the names that set-up adds, so leftovers does not count them.
    struct Case
    {
        const char* description;
        std::string job;                              // written as job.json
        std::string expectedError;                    // the whole of standard error; {path} is the folder
        std::function<void (const Workspace&)> setUp; // makes what the job names
        std::vector<std::string> madeBySetUp;         // names the set-up adds to the folder
    };

    // Makes a named pipe that only its owner can read and write; mkfifo returns 0 on success.
    void makeFifo (const Workspace& workspace, const char* name)
    {
        ASSERT_EQ (mkfifo (workspace.path (name).c_str(), 0600), 0);
    }

    // Each case gets a fresh Workspace holding sine.state, out.wav filled with oldContents, and
    // job.json, and then runs its own set-up. Jobs with no "out" key aim at that out.wav, so it is
    // also the file that must survive.
    void runCases (const std::vector<Case>& cases)
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.description);
            Workspace workspace;
            sineState (workspace);
            workspace.write ("out.wav", oldContents);
            workspace.write ("job.json", c.job);

            if (c.setUp)
                c.setUp (workspace);

            const auto result = workspace.render ("job.json");
            EXPECT_EQ (result.exitCode, 2) << result.standardOutput;
            // Standard error must be exactly the message plus one newline, with {path} replaced by
            // the workspace folder, so no other line may appear there.
            EXPECT_EQ (result.standardError, replaceFolder (c.expectedError, workspace) + "\n");
            // An empty result line means the run reported nothing as rendered.
            EXPECT_EQ (resultLine (result.standardOutput), "");

            // Whatever failed, the earlier output is as it was and no partial file is left.
            EXPECT_EQ (workspace.getFolder().getChildFile ("out.wav").loadFileAsString().toStdString(), oldContents);
            // Copied so the fixed names can be added without changing the case.
            auto known = c.madeBySetUp;
            known.insert (known.end(), { "sine.state", "out.wav", "job.json" });
            EXPECT_EQ (leftovers (workspace, known), std::vector<std::string>{});
        }
    }

    TEST (RenderFileSafety, WhatIsAtTheOutputIsNeverRemovedUnlessItIsARegularFile)
    {
        // A character device at the output path: the render must neither write into it nor remove
        // it.
        const auto device = [] (const Workspace& workspace)
        {
            // A device node of our own, never the system's: the same kind of file as /dev/null.
            ASSERT_EQ (mknod (workspace.path ("device").c_str(), S_IFCHR | 0600, makedev (1, 3)), 0);
        };

        // A directory, a device, a pipe and a path under missing folders must each give "cannot
        // write" with the full path, and none may be replaced.
        runCases ({
            { "out is an empty directory",
              R"({"state": "sine.state", "frames": 64, "out": "empty"})",
              "cannot write {path}/empty",
              [] (const Workspace& w) { w.getFolder().getChildFile ("empty").createDirectory(); },
              { "empty" } },
            { "out is a device node",
              R"({"state": "sine.state", "frames": 64, "out": "device"})",
              "cannot write {path}/device",
              device,
              { "device" } },
            { "out is a pipe",
              R"({"state": "sine.state", "frames": 64, "out": "pipe"})",
              "cannot write {path}/pipe",
              [] (const Workspace& w) { makeFifo (w, "pipe"); },
              { "pipe" } },
            { "out in a folder that does not exist",
              R"({"state": "sine.state", "frames": 64, "out": "no/such/x.wav"})",
              "cannot write {path}/no/such/x.wav",
              nullptr,
              {} },
        });

        // What the set-up made is still there and of its kind.
        Workspace workspace;
        // In one workspace, renders into the device and into the empty folder again, then checks
        // by kind that both are still there. Exit codes and messages alone would not show this.
        sineState (workspace);
        device (workspace);
        workspace.getFolder().getChildFile ("empty").createDirectory();

        for (const char* out : { "device", "empty" })
        {
            workspace.write ("job.json",
                             std::string (R"({"state": "sine.state", "frames": 64, "out": ")") + out + "\"}");
            EXPECT_EQ (workspace.render ("job.json").exitCode, 2);
        }

        // Value-initialised, so every field is zero before stat fills it.
        struct stat info
        {
        };
        ASSERT_EQ (stat (workspace.path ("device").c_str(), &info), 0);
        EXPECT_TRUE (S_ISCHR (info.st_mode));
        EXPECT_TRUE (workspace.getFolder().getChildFile ("empty").isDirectory());
    }

    TEST (RenderFileSafety, AnEmptyOutInAnEmptyFolderLeavesTheFolder)
    {
        Workspace workspace;
        sineState (workspace);
        // The state is given by absolute path because the binary runs with the empty subfolder as
        // its working directory, where there is no sine.state.
        const auto job = workspace.write ("job.json", R"({"state": ")" + workspace.path ("sine.state") +
                                                          R"(", "frames": 64, "out": ""})");
        const auto empty = workspace.getFolder().getChildFile ("empty");
        ASSERT_TRUE (empty.createDirectory());

        // With the empty folder as the working directory, any file the render made there,
        // temporary or final, would show in the child count below.
        const auto result = runProcess (KELDRA_RENDER_BINARY, { job }, empty.getFullPathName().toStdString());
        EXPECT_EQ (result.exitCode, 2);
        // The message quotes the empty path instead of naming a folder.
        EXPECT_EQ (result.standardError, "cannot write \"\": the out path is empty\n");
        EXPECT_TRUE (empty.isDirectory());
        EXPECT_EQ (empty.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    }

    // Finite numbers come back in the reader's form, so 1e10 and 1e300 appear as 1.0e10 and
    // 1.0e300. A value beyond a double's range is quoted as written, sign and spaces included, as
    // in "- 2.5E+999". Where a key appears twice in one object, the message names the value
    // written last. A frames key inside notes is not taken for the top-level one.
    TEST (RenderFileSafety, EndlessNestedAndMistypedInputIsRefusedBeforeAnythingRenders)
    {
        // Job errors start with this prefix and the job's full path; runCases swaps {path} for the
        // workspace folder.
        const std::string bad = "bad job {path}/job.json: ";
        // Returns a set-up that makes a pipe of the given name; the inner lambda captures the name
        // by value.
        const auto fifo = [] (const char* name) { return [name] (const Workspace& w) { makeFifo (w, name); }; };
        // truncate stretches the fresh empty file to 257 × 1024 × 1024 = 269,484,032 bytes.
        // w.write returns the file's path, which truncate takes.
        const auto sparse = [] (const Workspace& w)
        {
            // Larger than the state limit without taking the disk space.
            ASSERT_EQ (truncate (w.write ("huge.state", "").c_str(), 257LL * 1024 * 1024), 0);
        };

        runCases ({
            { "a state that never ends", R"({"state": "/dev/zero", "frames": 64})", "no state", nullptr, {} },
            { "a state that is a pipe with no writer",
              R"({"state": "pipe", "frames": 64})",
              "no state",
              fifo ("pipe"),
              { "pipe" } },
            { "a state above the limit",
              R"({"state": "huge.state", "frames": 64})",
              "no state",
              sparse,
              { "huge.state" } },
            { "an input that never ends",
              R"({"state": "sine.state", "frames": 64, "input": "/dev/zero"})",
              bad + "input must be a regular file, not /dev/zero",
              nullptr,
              {} },
            { "a sidechain that is a pipe",
              R"({"state": "sine.state", "frames": 64, "sidechain": "pipe"})",
              bad + "sidechain must be a regular file, not {path}/pipe",
              fifo ("pipe"),
              { "pipe" } },
            { "50,000 nested arrays", nested (50000), "not a JSON job: {path}/job.json", nullptr, {} },
            { "50,000 nested arrays behind a double quote inside a single-quoted string",
              "{\"state\": \"sine.state\", \"out\": '\"', \"notes\": " + std::string (50000, '[') +
                  std::string (50000, ']') + "}",
              "not a JSON job: {path}/job.json",
              nullptr,
              {} },
            { "an integer of twenty digits in bytes that are not UTF-8, which the parser reads as digits (found by "
              "fuzzing)",
              "{\"state\": \"sine.state\", \"frames\": " + std::string (20, '\xb9') + "}",
              "not a JSON job: {path}/job.json",
              nullptr,
              {} },
            { "an integer of twenty digits (the parser would overflow 64 bits)",
              R"({"state": "sine.state", "frames": 66666666666666666666})",
              "not a JSON job: {path}/job.json",
              nullptr,
              {} },
            { "a number of 36 integer digits before its fraction (found by fuzzing: the parser adds them up in 64 bits "
              "first)",
              R"({"state": "sine.state", "frames": 64, "bpm": 0999999999999999999999999999999999999.5})",
              "not a JSON job: {path}/job.json",
              nullptr,
              {} },
            { "a number with an exponent of ten digits (the parser adds them up in an int)",
              R"({"state": "sine.state", "frames": 64, "bpm": 1.5e-1234567890})",
              "not a JSON job: {path}/job.json",
              nullptr,
              {} },
            { "a number of 22 integer digits in a key the job does not read",
              R"({"state": "sine.state", "frames": 64, "comment": 1234567890123456789012})",
              "not a JSON job: {path}/job.json",
              nullptr,
              {} },
            // The reader stops after the first value; what follows it is no part of the job.
            { "a second object after the job",
              R"({"state": "sine.state", "frames": 64} {"frames": 128})",
              "not a JSON job: {path}/job.json: text after the JSON object at line 1, column 39",
              nullptr,
              {} },
            { "a stray word on a later line, after white space",
              "{\"state\": \"sine.state\",\n \"out\": \"}\"}\n\t\n  x\n",
              "not a JSON job: {path}/job.json: text after the JSON object at line 4, column 3",
              nullptr,
              {} },
            { "a closing bracket too many, counted in characters after a non-ASCII name",
              "{\"state\": \"sine.state\", \"out\": \"\xc3\xa4.wav\"}}",
              "not a JSON job: {path}/job.json: text after the JSON object at line 1, column 40",
              nullptr,
              {} },
            // An array counts as an object to JUCE, with no keys.
            { "a top-level array",
              R"([{"state": "sine.state", "frames": 64}])",
              "not a JSON job: {path}/job.json",
              nullptr,
              {} },
            // JUCE reads a number beyond a double's range as an infinity, which JSON writes as null.
            { "a tempo beyond a double",
              R"({"state": "sine.state", "frames": 64, "bpm": 1e999})",
              bad + "bpm must be a finite number, not 1e999",
              nullptr,
              {} },
            { "a velocity beyond a double, after a key written with an escape",
              R"({"state": "sine.state", "notes": [{"vel": 1}, {"v\u0065l": 5, "vel": - 2.5E+999}]})",
              bad + "notes[1].vel must be a finite number, not - 2.5E+999",
              nullptr,
              {} },
            { "a parameter value beyond a double, the second of two with that key",
              R"({"state": "sine.state", "params": [{"value": 1e400, "value": -1e999}]})",
              bad + "params[0].value must be a finite number, not -1e999",
              nullptr,
              {} },
            { "frames beyond a double",
              R"({"state": "sine.state", "frames": 1e999, "notes": {"frames": 5e999}})",
              bad + "frames must be from 0 to 2147483647, not 1e999",
              nullptr,
              {} },
            { "a huge block",
              R"({"state": "sine.state", "block": 2147483647})",
              bad + "block must be from 1 to 1048576, not 2147483647",
              nullptr,
              {} },
            { "frames as text",
              R"({"state": "sine.state", "frames": "abc"})",
              bad + "frames must be a number, not \"abc\"",
              nullptr,
              {} },
            { "frames beyond an int",
              R"({"state": "sine.state", "frames": 1e10})",
              bad + "frames must be from 0 to 2147483647, not 1.0e10",
              nullptr,
              {} },
            { "out as an array",
              R"({"state": "sine.state", "frames": 64, "out": ["a.wav"]})",
              bad + "out must be text, not [\"a.wav\"]",
              nullptr,
              {} },
            { "a note key as text",
              R"({"state": "sine.state", "notes": [{"at": 0, "key": "C4", "off": 10}]})",
              bad + "notes[0].key must be a number, not \"C4\"",
              nullptr,
              {} },
            { "a parameter time beyond any render",
              R"({"state": "sine.state", "params": [{"at": 1e300, "index": 0}]})",
              bad + "params[0].at must be from -9007199254740992 to 9007199254740992, not 1.0e300",
              nullptr,
              {} },
        });
    }

    TEST (RenderFileSafety, RatesTheServerCannotRunAreRefused)
    {
        std::vector<Case> cases;

        // Values below 1, above the upper bound, or of the wrong type are refused. A finite value
        // reads back in the reader's form, so 1e300 appears as 1.0e300.
        const std::pair<const char*, const char*> rates[] = {
            { "0.5", "rate must be from 1 to 268435440 Hz, not 0.5" },
            // A WAV header's bytes per second overflowed (found by fuzzing)
            { "441044100", "rate must be from 1 to 268435440 Hz, not 441044100" },
            { "268435450", "rate must be from 1 to 268435440 Hz, not 268435450" },
            { "2147483584", "rate must be from 1 to 268435440 Hz, not 2147483584" }, // 2^31 in single precision
            { "4294967296", "rate must be from 1 to 268435440 Hz, not 4294967296" },
            { "1e300", "rate must be from 1 to 268435440 Hz, not 1.0e300" },
            { "-1", "rate must be from 1 to 268435440 Hz, not -1" },
            { "true", "rate must be a number, not true" },
        };

        // Each rate becomes its own case, named by its text, in a job that differs only in "rate";
        // true gets the type message rather than the range one.
        for (const auto& [rate, message] : rates)
            cases.push_back ({ rate,
                               std::string (R"({"state": "sine.state", "frames": 64, "rate": )") + rate + "}",
                               std::string ("bad job {path}/job.json: ") + message,
                               nullptr,
                               {} });

        runCases (cases);
    }

    TEST (RenderFileSafety, AStateTheProcessorOrServerRefusesEndsTheRunInsteadOfRenderingSilence)
    {
        // Turns a StateBuilder recipe into a set-up that writes refused.state, so each case builds
        // its own file when it runs.
        const auto write = [] (std::function<void (StateBuilder&)> build)
        {
            return [build] (const Workspace& w)
            {
                StateBuilder state;
                build (state);
                ASSERT_TRUE (state.writeBlob (w.path ("refused.state")));
            };
        };

        // Plain text with no blob header, which the processor itself must refuse.
        const auto notAState = [] (const Workspace& w) { w.write ("refused.state", "this is not a saved state"); };
        // A blob's header ("VC2!", the text's length with its zero byte) around XML text.
        const auto blob = [] (std::string xml)
        {
            return [xml] (const Workspace& w)
            {
                // For "<x/>" the bytes are VC2!, then the int 5 (four characters plus the zero),
                // then those five bytes of text.
                juce::MemoryOutputStream bytes;
                bytes.write ("VC2!", 4);
                bytes.writeInt ((int) xml.size() + 1);
                bytes.write (xml.c_str(), xml.size() + 1);
                ASSERT_TRUE (w.getFolder()
                                 .getChildFile ("refused.state")
                                 .replaceWithData (bytes.getData(), bytes.getDataSize()));
            };
        };
        // deep(300) puts 300 groupnode levels inside root and rootnode, 302 levels in all, which
        // is past the 256 named in the expected message.
        const auto deep = [] (int levels)
        {
            std::string xml = R"(<root version="K1"><rootnode>)";
            for (int i = 0; i < levels; ++i)
                xml += "<groupnode>";
            for (int i = 0; i < levels; ++i)
                xml += "</groupnode>";
            return xml + "</rootnode></root>";
        };
        // Keeps only the first 30 bytes of a built sine definition, so the server is handed a
        // definition cut short.
        const auto truncatedDefinition = write (
            [] (StateBuilder& state)
            {
                const auto sine = TestPatches::sine ("cut").build();
                state.addSynthEntry ("fxnode", 1001, juce::MemoryBlock (sine.data(), 30), "cut");
            });
        // Adds 5000 groups with ids 2000 to 6999; the expected message says how many of them the
        // server could not make.
        const auto tooManyGroups = write (
            [] (StateBuilder& state)
            {
                for (int i = 0; i < 5000; ++i)
                    state.addGroup (2000 + i);
            });

        const std::string state = "bad state {path}/refused.state: ";
        std::vector<Case> cases;

        // Every state case runs under both order values, so each refusal must end the run
        // whichever order the job names.
        for (const char* order : { "state-first", "prepare-first" })
        {
            const auto job = std::string (R"({"state": "refused.state", "frames": 64, "order": ")") + order + "\"}";
            cases.push_back ({ "a blob the processor cannot read",
                               job,
                               state + "the processor refused it: not an XML-in-binary block",
                               notAState,
                               { "refused.state" } });
            cases.push_back ({ "a tree nested deeper than the checker takes",
                               job,
                               state + "the processor refused it: elements nested deeper than 256",
                               blob (deep (300)),
                               { "refused.state" } });
            // The processor would put its default state in its place and render that.
            cases.push_back ({ "a tree without a version",
                               job,
                               state + "it holds no state this program reads",
                               blob ("<x/>"),
                               { "refused.state" } });
            cases.push_back ({ "a tree of another version",
                               job,
                               state + "it holds no state this program reads",
                               blob (R"(<root version="K2"><rootnode/></root>)"),
                               { "refused.state" } });
            cases.push_back ({ "a definition the server refuses",
                               job,
                               state + "the server refused 1 of its synth definitions",
                               truncatedDefinition,
                               { "refused.state" } });
            cases.push_back ({ "a tree larger than the server's node limit",
                               job,
                               state + "3978 of its 5000 nodes could not be made in the server",
                               tooManyGroups,
                               { "refused.state" } });
        }

        // Options the server cannot boot with apply when the state comes first.
        cases.push_back ({ "server options the server cannot boot with",
                           R"({"state": "refused.state", "frames": 64, "order": "state-first"})",
                           "the server did not start; its log lines above say why",
                           write ([] (StateBuilder& state) { state.setServerOption ("srvMaxWireBufs", -1); }),
                           { "refused.state" } });

        // 13 cases in all: six for each order plus the boot failure.
        runCases (cases);
    }

    TEST (RenderFileSafety, AWriteFailureInTheMiddleLeavesTheEarlierFileAndNoPartialOne)
    {
        Workspace workspace;
        sineState (workspace);
        workspace.write ("out.wav", oldContents);
        workspace.write ("job.json", R"({"state": "sine.state", "frames": 96000})");

        // A file-size limit of 100 kB, with the signal that would end the process ignored, makes
        // the write fail a quarter of the way through the 768 kB file.
        const auto result =
            runProcess ("/bin/sh", { "-c", "trap '' XFSZ; ulimit -f 200; exec \"$0\" job.json", KELDRA_RENDER_BINARY },
                        workspace.getFolder().getFullPathName().toStdString());
        // The first argument after the -c script becomes $0, so exec runs the binary on job.json.
        // trap '' XFSZ turns the limit into a failed write rather than a killed process. The
        // failure must name out.wav, keep its old text and leave no temporary file.
        EXPECT_EQ (result.exitCode, 2);
        EXPECT_EQ (result.standardError, "cannot write " + workspace.path ("out.wav") + "\n");
        EXPECT_EQ (resultLine (result.standardOutput), "");
        EXPECT_EQ (workspace.getFolder().getChildFile ("out.wav").loadFileAsString().toStdString(), oldContents);
        EXPECT_EQ (leftovers (workspace, { "sine.state", "out.wav", "job.json" }), std::vector<std::string>{});
    }

    TEST (RenderFileSafety, ASuccessfulRenderReplacesTheEarlierFileAndLeavesNothingElse)
    {
        Workspace workspace;
        sineState (workspace);
        workspace.write ("out.wav", oldContents);
        // Brackets inside strings, after an escaped quote too, are no nesting.
        const std::string brackets ((size_t) 500, '[');
        // The note value starts with an escaped quote followed by 500 [, and more holds a string
        // of 500 [ inside an array. None of these brackets is nesting, so the job is read and
        // rendered.
        workspace.write ("job.json", R"({"state": "sine.state", "frames": 48000, "block": 100, "note": "\")" +
                                         brackets + R"(", "more": [")" + brackets + R"("]})");

        const auto result = workspace.render ("job.json");
        ASSERT_EQ (result.exitCode, 0) << result.standardError;
        // 48000 frames at block 100 make 480 whole blocks, and the file must hold every frame.
        EXPECT_EQ (readWav (workspace.path ("out.wav")).channels.at (0).size(), 48000u);
        EXPECT_EQ (leftovers (workspace, { "sine.state", "out.wav", "job.json" }), std::vector<std::string>{});
    }

    TEST (RenderFileSafety, AFileOfSeveralMiBSyncedWhileItIsWrittenIsWholeAtItsTarget)
    {
        // 400000 stereo frames are 3.2 MB: the file is synced in the background several times
        // while the render goes on, then flushed once more and renamed into place.
        Workspace workspace;
        sineState (workspace);
        workspace.write ("out.wav", oldContents);
        workspace.write ("long.json", R"({"state": "sine.state", "frames": 400000, "out": "out.wav"})");
        workspace.write ("short.json", R"({"state": "sine.state", "frames": 48000, "out": "short.wav"})");

        // The long job writes out.wav first; the short job, from the same state, writes short.wav
        // as a reference for the start.
        for (const char* job : { "long.json", "short.json" })
        {
            const auto result = workspace.render (job);
            ASSERT_EQ (result.exitCode, 0) << job << ": " << result.standardError;
        }

        const auto whole = readWav (workspace.path ("out.wav"));
        const auto start = readWav (workspace.path ("short.wav"));
        ASSERT_TRUE (whole.valid);
        ASSERT_TRUE (start.valid);
        const auto& samples = whole.channels.at (0);
        ASSERT_EQ (samples.size(), 400000u);
        // Both renders start from the same state, so short.wav must equal the first 48000 samples
        // of out.wav exactly; a piece lost or misplaced near the start breaks the match.
        EXPECT_TRUE (std::equal (start.channels.at (0).begin(), start.channels.at (0).end(), samples.begin()));

        // The last piece, written after the last background sync, is there too.
        float tailPeak = 0.0f;

        // Only the last 1000 samples are checked; a tail left empty would keep the peak under 0.1.
        for (size_t i = samples.size() - 1000; i < samples.size(); ++i)
            tailPeak = std::max (tailPeak, std::abs (samples[i]));

        EXPECT_GT (tailPeak, 0.1f);
        EXPECT_EQ (leftovers (workspace, { "sine.state", "out.wav", "short.wav", "long.json", "short.json" }),
                   std::vector<std::string>{});
    }

} // namespace renderFileSafetyTest
