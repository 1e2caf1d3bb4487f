// keldra_render never writes its output, or its log, over one of the job's inputs: the job
// file, the state, the bank samples the state names, the input and the sidechain, by any
// name, link or hard link; nor its output over its log.
#include "RenderTestSupport.h"
#include "support/StateBuilder.h"
#include "support/TestPatches.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace rendertest;

namespace renderOutputIsNoInputTest
{
    struct Case
    {
        const char* what;
        std::string out;     // the job's out
        std::string log;     // KELDRA_VST_LOG, empty for none
        std::string message; // {path} is the folder
    };

    TEST (RenderOutputIsNoInput, AnOutputOrLogThatIsAnInputIsRefusedAndTheInputKept)
    {
        // The state names one bank sample by this 64-character hash, so bank/<hash>.wav and
        // bank/<hash>.flac are the paths the bank cases aim the output or the log at.
        const std::string bankHash (64, 'a');
        // Each case aims either out or KELDRA_VST_LOG at one of the job's inputs, reached
        // directly, through ./sub/../, through a symbolic link or through a hard link. The last
        // two cases point out and the log at the same file.
        const std::vector<Case> cases{
            { "out is the job file", "job.json", "", "cannot write {path}/job.json: it is the job file" },
            { "out is the job file by another name", "./sub/../job.json", "",
              "cannot write {path}/job.json: it is the job file" },
            { "out is a link to the job file", "job-link.json", "",
              "cannot write {path}/job-link.json: it is the job file" },
            { "out is the state", "sine.state", "", "cannot write {path}/sine.state: it is the state file" },
            { "out is a hard link to the state", "hard.state", "",
              "cannot write {path}/hard.state: it is the state file" },
            { "out is the input", "in.wav", "", "cannot write {path}/in.wav: it is the input file" },
            { "out is the sidechain", "side.wav", "", "cannot write {path}/side.wav: it is the sidechain file" },
            { "the log is the job file", "out.wav", "job.json",
              "cannot write {path}/job.json: KELDRA_VST_LOG names the job file" },
            { "the log is the state", "out.wav", "hard.state",
              "cannot write {path}/hard.state: KELDRA_VST_LOG names the state file" },
            { "the log is the input", "out.wav", "in.wav",
              "cannot write {path}/in.wav: KELDRA_VST_LOG names the input file" },
            { "out is a bank sample of the state", "bank/" + bankHash + ".wav", "",
              "cannot write {path}/bank/" + bankHash + ".wav: it is a bank sample of the state" },
            { "out is the state's FLAC bank sample, not there yet", "bank/" + bankHash + ".flac", "",
              "cannot write {path}/bank/" + bankHash + ".flac: it is a bank sample of the state" },
            { "the log is a bank sample of the state", "out.wav", "bank/" + bankHash + ".wav",
              "cannot write {path}/bank/" + bankHash + ".wav: KELDRA_VST_LOG names a bank sample of the state" },
            { "out is the log", "run.log", "run.log", "cannot write {path}/run.log: it is the KELDRA_VST_LOG file" },
            { "out is the log by another name", "./sub/../run.log", "run.log",
              "cannot write {path}/run.log: it is the KELDRA_VST_LOG file" },
        };

        // Every case gets a fresh workspace, so no case sees files left by another.
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            Workspace workspace;
            StateBuilder state;
            state.addSynth (1001, TestPatches::sine());
            juce::ValueTree buffer ("buffer");
            buffer.setProperty ("bufNum", 0, nullptr);
            buffer.setProperty ("bufSha", juce::String (bankHash), nullptr);
            // getOrCreateChildWithName adds the one "buffers" child the state's buffer entries sit
            // under. This entry gives buffer 0 the hash, which makes bank/<hash>.wav and .flac
            // samples of the state.
            state.getState().getOrCreateChildWithName ("buffers", nullptr).appendChild (buffer, nullptr);
            state.writeBlob (workspace.path ("sine.state"));
            ASSERT_TRUE (workspace.getFolder().getChildFile ("bank").createDirectory());
            // These bytes are no audio. Each case expects the run to stop with exit code 2 before
            // anything is written, and the bytes are only compared afterward to show they were
            // kept.
            workspace.write ("bank/" + bankHash + ".wav", "the bank sample's bytes");
            workspace.write ("in.wav", "the input's bytes");
            workspace.write ("side.wav", "the sidechain's bytes");
            const std::string jobText = R"({"state": "sine.state", "frames": 64, "input": "in.wav", )"
                                        R"("sidechain": "side.wav", "out": ")" +
                                        c.out + "\"}";
            workspace.write ("job.json", jobText);
            // The link's target is the relative name "job.json", so it resolves inside the
            // workspace. The output is then refused by what the link points at, not by its own
            // name.
            ASSERT_EQ (symlink ("job.json", workspace.path ("job-link.json").c_str()), 0);
            // A hard link is the same file under a second name with no link to follow. Only
            // something that compares the files themselves, not their paths, can tell it is the
            // state.
            ASSERT_EQ (link (workspace.path ("sine.state").c_str(), workspace.path ("hard.state").c_str()), 0);
            // The state's contents are recorded before the run, to check afterward that the
            // refused output left them unchanged.
            const auto stateBytes = workspace.getFolder().getChildFile ("sine.state").loadFileAsString();

            // KELDRA_BANK points the run at the workspace's bank folder, which is where the
            // state's sample is looked up.
            ChildProcess::Environment environment{ { "KELDRA_BANK", workspace.path ("bank") } };

            if (! c.log.empty())
                environment["KELDRA_VST_LOG"] = c.log;

            // The run's working folder is the workspace, so the relative out, log and input names
            // in the job resolve there.
            const auto result = runProcess (KELDRA_RENDER_BINARY, { "job.json" },
                                            workspace.getFolder().getFullPathName().toStdString(), environment);
            auto message = c.message;
            // Each message holds {path} once, and only that first occurrence is replaced with the
            // workspace's full path.
            message.replace (message.find ("{path}"), 6, workspace.getFolder().getFullPathName().toStdString());
            EXPECT_EQ (result.exitCode, 2);
            EXPECT_EQ (result.standardError, message + "\n");
            // A refused run prints no result line on standard output.
            EXPECT_EQ (resultLine (result.standardOutput), "");

            EXPECT_EQ (workspace.getFolder().getChildFile ("job.json").loadFileAsString().toStdString(), jobText);
            EXPECT_EQ (workspace.getFolder().getChildFile ("sine.state").loadFileAsString(), stateBytes);
            EXPECT_EQ (workspace.getFolder().getChildFile ("in.wav").loadFileAsString(), "the input's bytes");
            EXPECT_EQ (workspace.getFolder().getChildFile ("side.wav").loadFileAsString(), "the sidechain's bytes");
            EXPECT_EQ (workspace.getFolder().getChildFile ("bank/" + bankHash + ".wav").loadFileAsString(),
                       "the bank sample's bytes");
            // The FLAC bank sample must still not exist, even in the case that aims the output at
            // it.
            EXPECT_FALSE (workspace.getFolder().getChildFile ("bank/" + bankHash + ".flac").exists());
            // The job's default output must not exist either, even in the cases that refuse only
            // the log.
            EXPECT_FALSE (workspace.getFolder().getChildFile ("out.wav").exists());
        }
    }

} // namespace renderOutputIsNoInputTest
