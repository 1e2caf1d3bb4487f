// The keldra_render examples that docs/keldra_render.md shows, run as they are written from a
// folder laid out like the repository's root.
#include "render/RenderTestSupport.h"
#include "support/ExampleFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace exampleJobsTest
{
    // One example run: the job file under examples/, the WAV it writes, and the frame count it
    // must have.
    struct ExampleJob
    {
        const char* job;
        const char* out;
        int frames;
    };

    // At 48000 Hz these are four seconds and three seconds of audio.
    const ExampleJob exampleJobs[]{ { "swept-saw.json", "swept-saw.wav", 192000 },
                                    { "sine-voices.json", "sine-voices.wav", 144000 } };

    // Largest absolute sample over all channels; 0 when the file holds no samples.
    float peakOf (const rendertest::WavContents& wav)
    {
        float peak = 0.0f;

        for (const auto& channel : wav.channels)
            for (const float sample : channel)
                peak = std::max (peak, std::abs (sample));

        return peak;
    }

    std::vector<float> slice (const std::vector<float>& samples, int start, int end)
    {
        // Copies the samples in [start, end) without bounds checks; callers keep both ends within
        // the vector.
        return { samples.begin() + start, samples.begin() + end };
    }

    TEST (ExampleJobs, RenderAsWrittenAndPrintTheResultLineThePageShows)
    {
        const auto page = ExampleFolder::readPage ("keldra_render.md");

        for (const auto& example : exampleJobs)
        {
            SCOPED_TRACE (example.job);
            ExampleFolder folder;
            // The process runs with the example folder as its working directory, so the relative
            // path in the job resolves as the page shows.
            const auto run = runProcess (KELDRA_RENDER_BINARY, { std::string ("examples/") + example.job },
                                         folder.getFolder().getFullPathName().toStdString());

            ASSERT_EQ (run.exitCode, 0) << run.standardError;
            EXPECT_EQ (run.standardError, "");

            const auto line = juce::JSON::parse (rendertest::resultLine (run.standardOutput));
            ASSERT_TRUE (line.isObject()) << run.standardOutput;
            EXPECT_EQ ((int) line["frames"], example.frames);
            EXPECT_EQ ((int) line["latency"], 64);
            EXPECT_EQ ((int) line["non_finite"], 0);
            EXPECT_FALSE ((bool) line["muted"]);

            const auto wav = rendertest::readWav (folder.file (example.out).getFullPathName().toStdString());
            ASSERT_TRUE (wav.valid);
            EXPECT_EQ (wav.sampleRate, 48000.0);
            EXPECT_EQ (wav.bitsPerSample, 32u);
            EXPECT_TRUE (wav.floatingPoint);
            ASSERT_EQ (wav.channels.size(), 2u);
            EXPECT_EQ ((int) wav.channels[0].size(), example.frames);
            EXPECT_GT (peakOf (wav), 0.05f);
            // The peak printed in the result line must match the peak of the written file to float
            // precision.
            EXPECT_FLOAT_EQ (peakOf (wav), (float) (double) line["peak"]);

            // Only the swept saw's result line is compared with the page.
            if (juce::String (example.job) == "swept-saw.json")
                EXPECT_TRUE (page.contains (rendertest::resultLine (run.standardOutput)))
                    << "the page shows another result line than " << rendertest::resultLine (run.standardOutput);
        }
    }

    TEST (ExampleJobs, SineVoicesPlayTheChordThenTheLouderA)
    {
        ExampleFolder folder;
        const auto run = runProcess (KELDRA_RENDER_BINARY, { "examples/sine-voices.json" },
                                     folder.getFolder().getFullPathName().toStdString());
        ASSERT_EQ (run.exitCode, 0) << run.standardError;

        const auto wav = rendertest::readWav (folder.file ("sine-voices.wav").getFullPathName().toStdString());
        ASSERT_TRUE (wav.valid);
        const auto& left = wav.channels[0];

        // Looks at the left channel only, over [start, end).
        const auto peakIn = [&] (int start, int end)
        {
            float peak = 0.0f;

            for (int i = start; i < end; ++i)
                peak = std::max (peak, std::abs (left[(size_t) i]));

            return peak;
        };

        // The chord sounds in the first second, the gap between the notes is quiet, and the A
        // alone is an A, at the level the bus change gives it.
        EXPECT_GT (peakIn (4800, 43000), 0.05f);
        // Frames 62000 to 72000, about 1.29 s to 1.5 s, fall in the gap between the chord and the
        // A.
        EXPECT_LT (peakIn (62000, 72000), 1.0e-3f);
        // Counting zero crossings over 80000 to 110000, about 1.67 s to 2.29 s, must give 440 Hz
        // within 1 Hz.
        EXPECT_NEAR (rendertest::zeroCrossingFrequency (slice (left, 80000, 110000), 48000.0), 440.0, 1.0);
        EXPECT_GT (peakIn (80000, 110000), 0.1f);
        // The last 4000 frames of the 144000 must be near silence.
        EXPECT_LT (peakIn (140000, 144000), 1.0e-3f);
    }

    TEST (ExampleJobs, ThePageQuotesEachJobFileAsItIs)
    {
        const auto page = ExampleFolder::readPage ("keldra_render.md");

        for (const auto* name : { "swept-saw.json", "sine-voices.json" })
        {
            // Trimmed so whitespace around the file's text does not keep the page from matching.
            const auto text = ExampleFolder::readExample (name).trim();
            ASSERT_TRUE (text.isNotEmpty()) << name;
            EXPECT_TRUE (page.contains (text)) << "docs/keldra_render.md does not quote examples/" << name;
        }
    }

} // namespace exampleJobsTest
