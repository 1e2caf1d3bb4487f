// The pelgrin examples that docs/pelgrin.md shows, run as they are written from a folder laid
// out like the repository's root.
#include "support/ExampleFolder.h"
#include "support/HostTestSupport.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

namespace examplesTest
{
    // Trims the output so that a trailing newline does not keep the printed result from matching
    // the page.
    juce::String trimmedOutput (const std::string& output)
    {
        return juce::String (output).trim();
    }

    TEST (PelgrinExamples, TheBatchRendersAsWrittenAndPrintsTheResultThePageShows)
    {
        ExampleFolder folder;
        // Run in the example folder, so the relative job path and the files the batch writes
        // resolve inside it, where folder.file reads them back.
        const auto run = runProcess (pelgrinPath(), { "render", "examples/test-tone-batch.json" },
                                     folder.getFolder().getFullPathName().toStdString());
        ASSERT_EQ (run.exitCode, 0) << run.standardError;
        EXPECT_EQ (run.standardError, "");

        const auto line = trimmedOutput (run.standardOutput).toStdString();
        // Both the page and the printed line go through withoutTimes before the search; the
        // printed line then only has to appear somewhere in the page.
        const juce::String page (ExampleFolder::withoutTimes (ExampleFolder::readPage ("pelgrin.md").toStdString()));
        EXPECT_TRUE (page.contains (ExampleFolder::withoutTimes (line)))
            << "the page shows another result than " << line;

        const auto toneA = readWav (folder.file ("tone-a.wav"));
        const auto toneC = readWav (folder.file ("tone-c.wav"));
        ASSERT_TRUE (toneA.readable && toneC.readable);
        EXPECT_EQ (toneA.samples.getNumSamples(), 48000);
        EXPECT_EQ (toneC.samples.getNumSamples(), 48000 - 480);

        // An A at 440 Hz that stops at 36000; a C an octave up whose level halves at 24000 (23520
        // in the trimmed file).
        EXPECT_NEAR (measureFrequency (toneA.samples, 0, 1000, 30000, 48000.0), 440.0, 1.0);
        EXPECT_EQ (toneA.samples.getMagnitude (0, 36000, 12000), 0.0f);
        EXPECT_NEAR (measureFrequency (toneC.samples, 0, 1000, 40000, 48000.0), 523.25, 1.0);
        // The level of frames 24000 to 39999 divided by the level of frames 1000 to 20999, both in
        // channel 0; 0.5 within 0.01 means the later stretch is half as loud.
        EXPECT_NEAR (toneC.samples.getMagnitude (0, 24000, 16000) / toneC.samples.getMagnitude (0, 1000, 20000), 0.5,
                     0.01);
        EXPECT_GT (folder.file ("tone-c.state").getSize(), 0);
    }

    TEST (PelgrinExamples, TheServeExchangeGoesAsThePageShows)
    {
        juce::StringArray lines;
        lines.addLines (ExampleFolder::readExample ("test-tone-serve.txt"));
        lines.removeEmptyStrings();
        // The transcript opens with a "$ " command line; later lines start with "> " for what is
        // sent or "< " for what must come back.
        ASSERT_TRUE (lines.size() > 2 && lines[0].startsWith ("$ "));

        // The command is split at single spaces with no quoting, and its first word, the
        // documented path, is dropped in favour of pelgrinPath().
        auto words = juce::StringArray::fromTokens (lines[0].substring (2), " ", "");
        ASSERT_EQ (words[0], "build/host/pelgrin");
        words.remove (0);

        ExampleFolder folder;
        std::vector<std::string> args;

        for (const auto& word : words)
            args.push_back (word.toStdString());

        ChildProcess process (pelgrinPath(), args, folder.getFolder().getFullPathName().toStdString());

        for (int i = 1; i < lines.size(); ++i)
        {
            SCOPED_TRACE (lines[i]);
            const auto text = lines[i].substring (2).toStdString();

            // A sent line gets its newline back and nothing is read; replies are read only at "< "
            // lines, so requests and answers pair up in transcript order.
            if (lines[i].startsWith ("> "))
            {
                process.write (text + "\n");
                continue;
            }

            ASSERT_TRUE (lines[i].startsWith ("< "));
            std::string reply;
            ASSERT_TRUE (process.readLine (reply)) << process.finish().standardError;
            EXPECT_EQ (ExampleFolder::withoutTimes (reply), ExampleFolder::withoutTimes (text));
        }

        const auto result = process.finish();
        EXPECT_EQ (result.exitCode, 0) << result.standardError;
        EXPECT_EQ (result.standardOutput, "");

        for (const auto* out : { "served-a.wav", "served-b.wav", "served-c.wav" })
            EXPECT_TRUE (readWav (folder.file (out)).readable) << out;
    }

    TEST (PelgrinExamples, ThePageQuotesEachExampleAsItIs)
    {
        const auto page = ExampleFolder::readPage ("pelgrin.md");

        // Each example, trimmed, must be non-empty and appear word for word in the page, so a
        // change to either side fails here.
        for (const auto* name : { "test-tone-batch.json", "test-tone-serve.txt" })
        {
            const auto text = ExampleFolder::readExample (name).trim();
            ASSERT_TRUE (text.isNotEmpty()) << name;
            EXPECT_TRUE (page.contains (text)) << "docs/pelgrin.md does not quote examples/" << name;
        }
    }

} // namespace examplesTest
