/*
 * Checks batch rendering: one job list rendered by one worker and by four gives byte-identical WAV
 * and state files, reported in job order, and a job that names no state starts from the same state
 * on whichever instance runs it. mixedJobs builds the varied list; each test writes jobs with
 * writeJobFile, runs render, then reads the outputs back from the test folder.
 */
#include "support/HostTestSupport.h"

#include <gtest/gtest.h>

namespace batchTest
{
    /** Sixteen jobs that differ in notes, parameters, timing, trim and state, with outputs in the
        given folder. */
    juce::Array<juce::var> mixedJobs (const juce::String& outFolder)
    {
        juce::Array<juce::var> jobs;

        for (int i = 0; i < 16; ++i)
        {
            juce::Array<juce::var> notes;

            // Job i gets i % 4 + 1 notes, so the counts cycle 1, 2, 3, 4; job 7, for example, has
            // four notes with pitches 69 to 72.
            for (int n = 0; n <= i % 4; ++n)
                notes.add (note (48 + 3 * i + n, 700 * n + i, 9000 + 1300 * n, 40 + 5 * i));

            // Three parameter changes per job, two of them placed with "at", with values that move
            // with i so that the jobs differ.
            auto params = array ({ object ({ { "index", 0 }, { "value", 0.3 + 0.04 * i } }),
                                   object ({ { "index", 2 }, { "value", 0.01 * i }, { "at", 3000 + 100 * i } }),
                                   object ({ { "index", 1 }, { "value", (i % 5) / 4.0 }, { "at", 5000 } }) });
            // Lengths step by 997 frames, from 16000 for job 0 to 30955 for job 15; trim is 0 for
            // every third job and 37 * i otherwise, so job 7 trims 259.
            auto job = object ({ { "frames", 16000 + 997 * i },
                                 { "trim", i % 3 == 0 ? 0 : 37 * i },
                                 { "out", outFolder + "/" + juce::String (i) + ".wav" },
                                 { "notes", notes },
                                 { "params", params } });

            // Jobs 1, 5, 9 and 13 start from seed.state, which the test renders before these jobs.
            if (i % 4 == 1)
                job.getDynamicObject()->setProperty ("state", "seed.state");

            // Jobs 2, 7 and 12 save their state; these are the state files the test compares
            // afterwards.
            if (i % 5 == 2)
                job.getDynamicObject()->setProperty ("save_state", outFolder + "/" + juce::String (i) + ".state");

            jobs.add (job);
        }

        return jobs;
    }

    using Batch = HostTest;

    TEST_F (Batch, FourWorkersWriteTheSameBytesAsOne)
    {
        // A state that differs from the fresh one in a parameter and the note count.
        render (writeJobFile ({ object ({ { "frames", 100 },
                                          { "out", "seed.wav" },
                                          { "save_state", "seed.state" },
                                          { "params", array ({ object ({ { "index", 1 }, { "value", 0.25 } }) }) },
                                          { "notes", array ({ note (60, 0, 50) }) } }) },
                              1, {}, "seed.json"));

        // Separate subfolders keep the two runs' outputs apart so they can be compared file by
        // file.
        for (const auto* sub : { "one", "four" })
            ASSERT_TRUE (file (sub).createDirectory());

        const auto one = render (writeJobFile (mixedJobs ("one"), 1, {}, "one.json"));
        // The log is deleted between the two runs, before the four-worker run whose instance count
        // is checked next.
        juce::File (logPath).deleteFile();
        const auto four = render (writeJobFile (mixedJobs ("four"), 4, {}, "four.json"));
        // Sixteen jobs with four workers give four instances, as renderInstanceCount limits the
        // workers by the job count.
        ASSERT_EQ (preparedInstances(), 4);

        for (int i = 0; i < 16; ++i)
        {
            SCOPED_TRACE (i);
            juce::MemoryBlock a, b;
            ASSERT_TRUE (file ("one/" + juce::String (i) + ".wav").loadFileAsData (a));
            ASSERT_TRUE (file ("four/" + juce::String (i) + ".wav").loadFileAsData (b));
            // More than 44 bytes, the size of a bare canonical WAV header, so each file holds
            // samples; the magnitude check also requires sound in channel 0's first 8000 frames.
            EXPECT_GT (a.getSize(), 44u);
            EXPECT_TRUE (a == b);
            EXPECT_GT (readWav (file ("one/" + juce::String (i) + ".wav")).samples.getMagnitude (0, 0, 8000), 0.0f);

            // Results come back in job order whichever worker finished first.
            EXPECT_EQ (four.json["jobs"][i]["out"].toString(), "four/" + juce::String (i) + ".wav");
            EXPECT_EQ (one.json["jobs"][i]["out"].toString(), "one/" + juce::String (i) + ".wav");
        }

        for (int i : { 2, 7, 12 })
        {
            juce::MemoryBlock a, b;
            ASSERT_TRUE (file ("one/" + juce::String (i) + ".state").loadFileAsData (a));
            ASSERT_TRUE (file ("four/" + juce::String (i) + ".state").loadFileAsData (b));
            EXPECT_TRUE (a == b) << i;
        }
    }

    TEST_F (Batch, JobsWithoutAStateStartFromTheFirstInstancesState)
    {
        // Each of four instances renders four jobs of three notes: without the restore, a later job on
        // an instance would start with a later harmonic.
        juce::Array<juce::var> jobs;

        // The notes are MIDI 69 in three back-to-back spans of 4800 frames, a tenth of a second
        // each at 48 kHz.
        for (int i = 0; i < 16; ++i)
            jobs.add (object (
                { { "frames", 14400 },
                  { "out", juce::String (i) + ".wav" },
                  { "notes", array ({ note (69, 0, 4800), note (69, 4800, 9600), note (69, 9600, 14400) }) } }));

        render (writeJobFile (jobs, 4));

        for (int i = 0; i < 16; ++i)
        {
            const auto wav = readWav (file (juce::String (i) + ".wav"));
            // The expected 440, 880 and 1320 Hz are the first three harmonics of 440 Hz, one per
            // note of the job, each within 1 Hz.
            EXPECT_NEAR (measureFrequency (wav.samples, 0, 0, 4800, 48000.0), 440.0, 1.0) << i;
            EXPECT_NEAR (measureFrequency (wav.samples, 0, 4800, 9600, 48000.0), 880.0, 1.0) << i;
            EXPECT_NEAR (measureFrequency (wav.samples, 0, 9600, 14400, 48000.0), 1320.0, 1.0) << i;
        }
    }

} // namespace batchTest
