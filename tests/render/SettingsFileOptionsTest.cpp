// The user settings file gives the server options of the state a job boots with before its
// own state is restored ("order" other than "state-first"): its values take the checks of
// the state's own options.
#include "RenderTestSupport.h"
#include "support/StateBuilder.h"
#include "support/TestPatches.h"

#include <gtest/gtest.h>

using namespace rendertest;

TEST (SettingsFileOptions, AValueThatIsNoWholeNumberTakesItsDefaultWithALine)
{
    // Before, "many" read as 0 wire buffers: the state's definitions were refused after the
    // boot, and the job ended with "the server refused 1 of its synth definitions".
    struct Case
    {
        const char* key;
        const char* text;
        const char* line;
    };

    const Case cases[] = {
        { "srvMaxWireBufs", "many", "Server option srvMaxWireBufs = 'many' is not a whole number; 1024 is used" },
        { "srvMaxWireBufs", "8x", "Server option srvMaxWireBufs = '8x' is not a whole number; 1024 is used" },
        { "srvRealTimeMemorySize", "1024.9",
          "Server option srvRealTimeMemorySize = '1024.9' is not a whole number; 32768 is used" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        Workspace workspace;
        const auto home = workspace.getFolder().getChildFile ("home");
        ASSERT_TRUE (home.getChildFile ("Keldra").createDirectory());
        ASSERT_TRUE (home.getChildFile ("Keldra/Keldra.settings")
                         .replaceWithText (juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n") +
                                           "  <VALUE name=\"" + c.key + "\" val=\"" + c.text +
                                           "\"/>\n</PROPERTIES>\n"));

        StateBuilder state;
        state.addSynth (1001, TestPatches::sine());
        ASSERT_TRUE (state.writeBlob (workspace.path ("job.state")));
        workspace.write ("job.json", R"({"state": "job.state", "frames": 4800, "order": "prepare-first"})");

        const auto result =
            runProcess (KELDRA_RENDER_BINARY, { "job.json" }, workspace.getFolder().getFullPathName().toStdString(),
                        { { "HOME", home.getFullPathName().toStdString() } });
        ASSERT_FALSE (result.timedOut);
        EXPECT_EQ (result.exitCode, 0) << result.standardError << result.standardOutput;
        EXPECT_EQ (result.standardError, "");
        EXPECT_NE (result.standardOutput.find (std::string (c.line) + "\n"), std::string::npos)
            << result.standardOutput;

        const auto wav = readWav (workspace.path ("out.wav"));
        ASSERT_TRUE (wav.valid);
        float peak = 0.0f;
        for (const float sample : wav.channels.at (0))
            peak = std::max (peak, std::abs (sample));
        EXPECT_GT (peak, 0.1f);
    }
}
