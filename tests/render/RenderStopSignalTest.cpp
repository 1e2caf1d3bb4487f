// keldra_render stopped half-way through a render, by SIGINT, SIGTERM or SIGHUP or by a
// closed pipe at its standard output (SIGPIPE), removes its temporary file, leaves what was at
// out as it was, keeps what it wrote to standard output and exits with 128 + the signal's
// number after a line that names it. Standard output that cannot be written at all (a full
// disk) makes exit code 3 instead of 0.
#include "RenderTestSupport.h"
#include "support/StateBuilder.h"
#include "support/TestPatches.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

using namespace rendertest;

namespace renderStopSignalTest
{
    const juce::String earlierFile = "the earlier file";

    /** A folder with an hour-long job of a sine (the signal always comes while it renders)
        and an earlier file at its out. */
    struct LongRender
    {
        Workspace workspace;
        juce::File folder = workspace.getFolder();

        LongRender()
        {
            StateBuilder state;
            auto synth = state.addSynth (1001, TestPatches::sine());
            StateBuilder::setParameter (synth, "freq", 440.0);
            state.writeBlob (workspace.path ("sine.state"));
            workspace.write ("out.wav", earlierFile.toStdString());
            workspace.write ("job.json", R"({"state": "sine.state", "frames": 172800000, "out": "out.wav"})");
        }

        int temporaries() const { return folder.getNumberOfChildFiles (juce::File::findFiles, ".out.wav.part-*"); }

        /** Waits until the temporary file has grown: the render is under way. */
        bool waitUntilRendering() const
        {
            for (int i = 0; i < 6000; ++i)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (10));

                for (const auto& entry : juce::RangedDirectoryIterator (folder, false, ".out.wav.part-*"))
                    if (entry.getFileSize() > 1000000)
                        return true;
            }

            return false;
        }

        void expectStopped (const ProcessResult& result, int number, const std::string& name) const
        {
            EXPECT_FALSE (result.timedOut);
            EXPECT_EQ (result.exitCode, 128 + number);
            EXPECT_TRUE (juce::String (result.standardError).endsWith ("stopped by " + name + "\n"))
                << result.standardError;
            EXPECT_EQ (resultLine (result.standardOutput), "");
            EXPECT_EQ (temporaries(), 0);
            EXPECT_EQ (folder.getChildFile ("out.wav").loadFileAsString(), earlierFile);
        }
    };

    TEST (RenderStopSignal, ALongRenderStoppedHalfWayLeavesTheFolderAsItWas)
    {
        const std::vector<std::pair<int, std::string>> signals{ { SIGINT, "SIGINT" },
                                                                { SIGTERM, "SIGTERM" },
                                                                { SIGHUP, "SIGHUP" } };

        for (const auto& [number, name] : signals)
        {
            SCOPED_TRACE (name);
            LongRender render;
            const auto log = render.folder.getChildFile ("render.log");
            ChildProcess process (KELDRA_RENDER_BINARY, { "job.json" }, render.folder.getFullPathName().toStdString(),
                                  { { "KELDRA_VST_LOG", log.getFullPathName().toStdString() } });
            ASSERT_TRUE (render.waitUntilRendering());
            process.sendSignal (number);
            const auto result = process.finish();
            render.expectStopped (result, number, name);

            // The log lines waited in standard output's buffer (a pipe here) when the stop came.
            EXPECT_NE (log.loadFileAsString(), "");
            EXPECT_EQ (result.standardOutput, log.loadFileAsString().toStdString());
            EXPECT_EQ (render.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"),
                       4); // job, state, out, log
        }
    }

    TEST (RenderStopSignal, AClosedOutputPipeStopsARenderThatTraces)
    {
        LongRender render;
        ChildProcess process (KELDRA_RENDER_BINARY, { "job.json" }, render.folder.getFullPathName().toStdString(),
                              { { "KELDRA_VST_TRACE", "1" } });
        ASSERT_TRUE (render.waitUntilRendering());
        process.closeOutput();
        render.expectStopped (process.finish(), SIGPIPE, "SIGPIPE");
    }

    TEST (RenderStopSignal, AResultLineThatCannotBeWrittenIsAFailure)
    {
        Workspace workspace;
        StateBuilder state;
        state.addSynth (1001, TestPatches::sine());
        state.writeBlob (workspace.path ("sine.state"));
        workspace.write ("job.json", R"({"state": "sine.state", "frames": 4800, "out": "out.wav"})");

        const auto result =
            runProcess ("/bin/sh", { "-c", "exec \"$0\" \"$@\" >/dev/full", KELDRA_RENDER_BINARY, "job.json" },
                        workspace.getFolder().getFullPathName().toStdString());
        EXPECT_FALSE (result.timedOut);
        EXPECT_EQ (result.exitCode, 3);
        EXPECT_TRUE (juce::String (result.standardError).endsWith ("cannot write standard output\n"))
            << result.standardError;
        EXPECT_TRUE (readWav (workspace.path ("out.wav")).valid);
    }

} // namespace renderStopSignalTest
