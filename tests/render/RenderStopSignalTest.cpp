// keldra_render stopped by SIGINT, SIGTERM or SIGHUP half-way through a render removes its
// temporary file, leaves what was at out as it was, and exits with 128 + the signal's number
// after a line that names it.
#include "RenderTestSupport.h"
#include "support/StateBuilder.h"
#include "support/TestPatches.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

using namespace rendertest;

TEST (RenderStopSignal, ALongRenderStoppedHalfWayLeavesTheFolderAsItWas)
{
    const std::vector<std::pair<int, std::string>> signals{ { SIGINT, "SIGINT" },
                                                            { SIGTERM, "SIGTERM" },
                                                            { SIGHUP, "SIGHUP" } };

    for (const auto& [number, name] : signals)
    {
        SCOPED_TRACE (name);
        Workspace workspace;
        StateBuilder state;
        auto synth = state.addSynth (1001, TestPatches::sine());
        StateBuilder::setParameter (synth, "freq", 440.0);
        state.writeBlob (workspace.path ("sine.state"));
        workspace.write ("out.wav", "the earlier file");
        // An hour of audio: the signal always comes while it renders.
        workspace.write ("job.json", R"({"state": "sine.state", "frames": 172800000, "out": "out.wav"})");

        const auto folder = workspace.getFolder();
        const auto temporaries = [&]
        { return folder.getNumberOfChildFiles (juce::File::findFiles, ".out.wav.part-*"); };

        ChildProcess process (KELDRA_RENDER_BINARY, { "job.json" }, folder.getFullPathName().toStdString());

        // The temporary file exists from before the first block on; wait until it has grown.
        bool rendering = false;

        for (int i = 0; i < 6000 && ! rendering; ++i)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (10));

            for (const auto& entry : juce::RangedDirectoryIterator (folder, false, ".out.wav.part-*"))
                rendering = rendering || entry.getFileSize() > 1000000;
        }

        ASSERT_TRUE (rendering);
        process.sendSignal (number);
        const auto result = process.finish();

        EXPECT_FALSE (result.timedOut);
        EXPECT_EQ (result.exitCode, 128 + number);
        EXPECT_TRUE (juce::String (result.standardError).endsWith ("stopped by " + name + "\n"))
            << result.standardError;
        EXPECT_EQ (resultLine (result.standardOutput), "");
        EXPECT_EQ (temporaries(), 0);
        EXPECT_EQ (folder.getChildFile ("out.wav").loadFileAsString(), "the earlier file");
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 3); // job, state, out
    }
}
