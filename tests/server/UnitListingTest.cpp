// keldra_render --units lists what the booted server knows.
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

TEST (UnitListing, ListsEveryKnownUnitOnceInCodePointOrder)
{
    juce::ChildProcess program;
    ASSERT_TRUE (program.start (juce::StringArray{ KELDRA_RENDER_BINARY, "--units" }, juce::ChildProcess::wantStdOut));
    const auto output = program.readAllProcessOutput();
    ASSERT_TRUE (program.waitForProcessToFinish (60000));
    EXPECT_EQ (program.getExitCode(), 0u);

    auto lines = juce::StringArray::fromLines (output);
    // The names are the lines strictly between the boot banner and "Keldra bye". The ASSERT_GT on
    // the next lines also makes sure that range is not reversed before it is copied.
    const int success = lines.indexOf ("*************** SuperCollider boot success ***************");
    const int bye = lines.indexOf ("Keldra bye");
    ASSERT_GE (success, 0);
    ASSERT_GT (bye, success);

    juce::StringArray names;

    for (int i = success + 1; i < bye; ++i)
        names.add (lines[i]);

    for (const char* expected : { "SinOsc", "Out", "MouseX", "MouseY", "MouseButton", "DiskIn", "PV_Copy", "A2K" })
        EXPECT_TRUE (names.contains (expected)) << expected;

    // A floor on the count catches a listing cut short even when the eight named units above are
    // all present.
    EXPECT_GT (names.size(), 300);

    // A strict less-than between each pair of neighbours checks order and uniqueness at once,
    // because two equal names compare as 0 and fail.
    for (int i = 1; i < names.size(); ++i)
        EXPECT_LT (names[i - 1].compare (names[i]), 0) << names[i - 1] << " / " << names[i];
}
