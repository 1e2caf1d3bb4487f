// A plug-in that ends the process or never returns while pelgrin loads it fails the command
// with a message that says so and exit code 1, in scan, render and serve.
#include "support/ChildProcess.h"
#include "support/HostTestSupport.h"

#include <gtest/gtest.h>

#if ! JUCE_WINDOWS
#include <sys/stat.h>
#endif

// Fixture that runs pelgrin in child processes and checks how each command reports a plug-in that
// fails while it is loaded.
class LoadGuard : public HostTest
{
protected:
    // A load failure must end pelgrin on its own with exit code 1, not be cut off by the harness.
    // It must print exactly one error line prefixed "pelgrin: " and write nothing to standard
    // output.
    void expectLoadFailure (const Run& run, const std::string& message) const
    {
        EXPECT_FALSE (run.timedOut);
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_EQ (run.errors, "pelgrin: " + message + "\n");
        EXPECT_EQ (run.output, "");
    }

    /** scan, render and serve of @p bundle. */
    std::vector<std::pair<const char*, Run>> everyCommand (const juce::String& bundle,
                                                           const ChildProcess::Environment& environment = {})
    {
        // One job of 100 frames with one worker, so render has to load the bundle before it can
        // start that job.
        const auto jobFile =
            writeJobFile ({ object ({ { "frames", 100 }, { "out", "x.wav" } }) }, 1, object ({ { "plugin", bundle } }));
        // Serve gets an empty job list on its input, so the load is the only step that can fail.
        // Scan and render get no input.
        return { { "scan", runPelgrin ({ "scan", bundle.toStdString() }, {}, environment) },
                 { "render", runPelgrin ({ "render", jobFile.toStdString() }, {}, environment) },
                 { "serve", runPelgrin ({ "serve", bundle.toStdString() }, "{\"jobs\": []}\n", environment) } };
    }
};

TEST_F (LoadGuard, APluginThatEndsTheProcessWhileLoadingFailsEveryCommand)
{
    const juce::String bundle = KELDRA_TEST_EXIT_BUNDLE;

    for (const auto& [command, run] : everyCommand (bundle))
    {
        SCOPED_TRACE (command);
        expectLoadFailure (run, "could not load " + bundle.toStdString() +
                                    ": the plug-in ended the process while it was loaded");
    }
}

TEST_F (LoadGuard, APluginThatNeverLoadsFailsAtTheDeadline)
{
    const juce::String bundle = KELDRA_TEST_HANG_BUNDLE;

    // A two-second deadline keeps the hang short, and the expected message repeats that same
    // number.
    for (const auto& [command, run] : everyCommand (bundle, { { "KELDRA_LOAD_TIMEOUT", "2" } }))
    {
        SCOPED_TRACE (command);
        expectLoadFailure (run, "could not load " + bundle.toStdString() + ": it did not load within 2 s");
    }
}

TEST_F (LoadGuard, TheDeadlineIsAWholeNumberOfSeconds)
{
    // Rejected values are zero, a negative, a fraction, a non-number, one above 86400, and one far
    // beyond that.
    for (const auto* value : { "0", "-3", "1.5", "abc", "86401", "999999999999" })
    {
        SCOPED_TRACE (value);
        // The test tone bundle loads normally, so the failure can only come from the variable.
        expectLoadFailure (
            runPelgrin ({ "scan", testToneBundle().toStdString() }, {}, { { "KELDRA_LOAD_TIMEOUT", value } }),
            std::string ("KELDRA_LOAD_TIMEOUT must be a whole number of seconds from 1 to 86400, not ") + value);
    }

    // Leading zeros do not change the value, however many there are.
    for (const auto* value : { "86400", "000001", "00005", "0000000000000000000086400" })
    {
        SCOPED_TRACE (value);
        const auto run =
            runPelgrin ({ "scan", testToneBundle().toStdString() }, {}, { { "KELDRA_LOAD_TIMEOUT", value } });
        // On failure, the standard error text is printed to show why the value was refused.
        EXPECT_EQ (run.exitCode, 0) << run.errors;
    }

    // "000" still counts as zero and is refused, and the message quotes the text as it was
    // written.
    expectLoadFailure (
        runPelgrin ({ "scan", testToneBundle().toStdString() }, {}, { { "KELDRA_LOAD_TIMEOUT", "000" } }),
        "KELDRA_LOAD_TIMEOUT must be a whole number of seconds from 1 to 86400, not 000");
}

#if ! JUCE_WINDOWS
TEST_F (LoadGuard, ABundleWhoseModuleIsNoRegularFileIsNoPlugin)
{
    // The system's loader would wait in open on a pipe until the load deadline ends it.
    const auto modules = file ("Fifo.vst3").getChildFile ("Contents").getChildFile ("x86_64-linux");
    ASSERT_TRUE (modules.createDirectory());
    // mkfifo returns 0 on success; the pipe stands where the bundle's Linux module would be.
    ASSERT_EQ (mkfifo (modules.getChildFile ("Fifo.so").getFullPathName().toRawUTF8(), 0600), 0);

    // The bundle folder and the module path inside it are each given directly. With a 30 s
    // deadline, a run that opened the pipe would report the deadline instead of the expected
    // message.
    for (const auto* bundle : { "Fifo.vst3", "Fifo.vst3/Contents/x86_64-linux/Fifo.so" })
        for (const auto& [command, run] : everyCommand (bundle, { { "KELDRA_LOAD_TIMEOUT", "30" } }))
        {
            SCOPED_TRACE (std::string (command) + " " + bundle);
            expectLoadFailure (run, std::string ("no VST3 plug-in in ") + bundle);
        }
}
#endif
