/*
 * Drives the render command end to end: each test builds a job file with the support helpers, runs
 * render on it, then checks the printed JSON result and reads back the written WAV files to
 * measure length, peak, pitch and first sound. Every expected level and pitch follows from the
 * test instrument's rule stated below, so a note's peak and harmonic can be worked out from its
 * velocity, the level parameter and how many notes the instance has played since its state was
 * set. The fixture supplies the working folder, the prepare log at logPath and the
 * prepared-instance count.
 */
#include "support/HostTestSupport.h"

#include <gtest/gtest.h>

namespace renderTest
{
    // Rate the WAV files from writeJobFile jobs are checked against, and the rate the frequency
    // measurements assume.
    constexpr double rate = 48000.0;

    // The test instrument: amplitude 0.5 * velocity / 127 * level (default 0.5) on the left
    // channel, half of it on the right; the n-th note since the state was set plays harmonic
    // 1 + n % 3 of its key.
    float expectedPeak (int velocity, float level = 0.5f)
    {
        // Example: velocity 100 at the default level gives 0.5 * 100 / 127 * 0.5 ≈ 0.197, and
        // level 1.0 doubles that to about 0.394.
        return 0.5f * (float) velocity / 127.0f * level;
    }

    float peak (const juce::AudioBuffer<float>& buffer, int channel, int start, int end)
    {
        // Largest absolute sample on one channel over the half-open range [start, end);
        // getMagnitude takes a count, hence end - start.
        return buffer.getMagnitude (channel, start, end - start);
    }

    using Render = HostTest;

    TEST_F (Render, WritesTheNotesAsAStereoFloatWavFileWithTheTrimLeftOut)
    {
        // One note, key 69 from 1000 to 30000 at the default velocity of 100, in a 48000-frame job
        // with 100 samples cut from the front.
        const auto jobFile = writeJobFile ({ object ({ { "frames", 48000 },
                                                       { "trim", 100 },
                                                       { "out", "tone.wav" },
                                                       { "notes", array ({ note (69, 1000, 30000) }) } }) });
        const auto run = render (jobFile);

        ASSERT_TRUE (run.json.isObject()) << run.output;
        EXPECT_EQ (run.json["plugin"].toString(), "Keldra Test Tone");
        EXPECT_EQ (run.json["version"].toString(), "1.2.3");
        // Results come back in job order, so index 0 is this single job.
        const auto& result = run.json["jobs"].getArray()->getReference (0);
        EXPECT_EQ (result["out"].toString(), "tone.wav");
        EXPECT_GE ((double) result["ms"], 0.0);
        EXPECT_EQ ((int) result["trimmed"], 100);
        // rfind with position 0 is a starts-with test: it pins the exact key order and spacing of
        // the printed line, which the parsed JSON cannot show.
        EXPECT_TRUE (run.output.rfind ("{\"plugin\": \"Keldra Test Tone\", \"version\": \"1.2.3\", \"jobs\": "
                                       "[{\"out\": \"tone.wav\", \"ms\": ",
                                       0) == 0)
            << run.output;

        const auto wav = readWav (file ("tone.wav"));
        ASSERT_TRUE (wav.readable);
        EXPECT_EQ (wav.sampleRate, rate);
        // Output is 32-bit IEEE float, so sample values survive exactly for the equality checks
        // below.
        EXPECT_EQ (wav.bitsPerSample, 32u);
        EXPECT_TRUE (wav.floatingPoint);
        ASSERT_EQ (wav.samples.getNumChannels(), 2);
        // 48000 frames less the 100 trimmed samples.
        ASSERT_EQ (wav.samples.getNumSamples(), 47900);

        // The note starts at sample 1000 with a sine's zero, so 901 is the first sound after the trim.
        EXPECT_EQ (firstSoundingSample (wav.samples, 0), 901);
        // As the instance's first note, key 69 plays harmonic 1, so 440 Hz; the window 1000..29000
        // stays inside the note even after the 100-sample shift.
        EXPECT_NEAR (measureFrequency (wav.samples, 0, 1000, 29000, rate), 440.0, 0.5);
        // Shifted by the trim, the note's span of 1000..30000 becomes 900..29900 in the file.
        EXPECT_NEAR (peak (wav.samples, 0, 900, 29900), expectedPeak (100), 1.0e-3f);
        EXPECT_NEAR (peak (wav.samples, 1, 900, 29900), expectedPeak (100) / 2, 1.0e-3f);
        // After the note-off the file is exactly zero to its end.
        EXPECT_EQ (peak (wav.samples, 0, 29900, 47900), 0.0f);

        // Multiplying by 0.5 is exact in float, so the right channel must equal half the left bit
        // for bit across the whole file.
        for (int i = 0; i < wav.samples.getNumSamples(); ++i)
            ASSERT_EQ (wav.samples.getSample (1, i), 0.5f * wav.samples.getSample (0, i)) << i;
    }

    TEST_F (Render, FramesAndTrimSetTheLengthOfTheFile)
    {
        struct Case
        {
            juce::var frames, trim;
            int samples;
            juce::var trimmed; // void when the result has no trimmed key
        };

        // Worked cases: no frames gives an empty file; trim 100 of 1000 leaves 900; trims of 2000
        // or 1000 leave nothing yet are still reported; trims of -5 and 0 are dropped and give no
        // trimmed key; 513 frames less 1 is 512.
        const std::vector<Case> cases{
            { {}, {}, 0, {} },      { 1000, {}, 1000, {} },  { 1000, 100, 900, 100 }, { 1000, 2000, 0, 2000 },
            { 1000, -5, 1000, {} }, { 1000, 1000, 0, 1000 }, { 1, 0, 1, {} },         { 513, 1, 512, 1 },
        };
        juce::Array<juce::var> jobs;

        for (size_t i = 0; i < cases.size(); ++i)
        {
            // The note outlasts every case's frames, so each file's length depends only on frames
            // and trim.
            auto job = object ({ { "out", juce::String (i) + ".wav" }, { "notes", array ({ note (60, 0, 100000) }) } });

            // Void fields are left out of the job entirely, so the missing-key paths are tested
            // rather than an explicit null.
            if (! cases[i].frames.isVoid())
                job.getDynamicObject()->setProperty ("frames", cases[i].frames);

            if (! cases[i].trim.isVoid())
                job.getDynamicObject()->setProperty ("trim", cases[i].trim);

            jobs.add (job);
        }

        // All cases run in one batch with a 512-sample block, which the 513-frame case overruns
        // into a second block.
        const auto run = render (writeJobFile (jobs, 1, object ({ { "block", 512 } })));
        const auto* results = run.json["jobs"].getArray();
        ASSERT_NE (results, nullptr) << run.output;
        ASSERT_EQ (results->size(), (int) cases.size());

        for (size_t i = 0; i < cases.size(); ++i)
        {
            SCOPED_TRACE ("case " + std::to_string (i));
            const auto& result = results->getReference ((int) i);
            EXPECT_EQ (result["out"].toString(), juce::String (i) + ".wav");
            EXPECT_TRUE (result.hasProperty ("ms"));
            // A trimmed key must appear exactly when the case expects one.
            EXPECT_EQ (result.hasProperty ("trimmed"), ! cases[i].trimmed.isVoid());

            if (! cases[i].trimmed.isVoid())
            {
                EXPECT_EQ ((int) result["trimmed"], (int) cases[i].trimmed);
            }

            const auto wav = readWav (file (juce::String (i) + ".wav"));
            ASSERT_TRUE (wav.readable);
            EXPECT_EQ (wav.samples.getNumSamples(), cases[i].samples);
        }
    }

    TEST_F (Render, VelocityIsLimitedTo1To127AndDefaultsTo100)
    {
        // Missing velocity is 100; 0 and negative values rise to 1; values over 127 fall to 127.
        const std::vector<std::pair<juce::var, int>> cases{
            { {}, 100 }, { 0, 1 }, { -3, 1 }, { 64, 64 }, { 500, 127 }
        };
        juce::Array<juce::var> jobs;

        for (size_t i = 0; i < cases.size(); ++i)
            jobs.add (object ({ { "frames", 4800 },
                                { "out", juce::String (i) + ".wav" },
                                { "notes", array ({ note (69, 0, 4800, cases[i].first) }) } }));

        render (writeJobFile (jobs));

        for (size_t i = 0; i < cases.size(); ++i)
        {
            const auto wav = readWav (file (juce::String (i) + ".wav"));
            // Peak is linear in velocity: 64 gives 0.5 * 64 / 127 * 0.5 ≈ 0.126.
            EXPECT_NEAR (peak (wav.samples, 0, 0, 4800), expectedPeak (cases[i].second), 1.0e-4f) << "case " << i;
        }
    }

    TEST_F (Render, AppliesImmediateAndTimedParameters)
    {
        const auto tone = array ({ note (69, 0, 48000) });
        // Builds a 48000-frame job holding the same 440 Hz note and the given parameter list.
        const auto job = [&] (const char* out, juce::var params) {
            return object ({ { "frames", 48000 }, { "out", out }, { "notes", tone }, { "params", params } });
        };

        render (writeJobFile ({
            job ("level.wav", array ({ object ({ { "index", 0 }, { "value", 1.0 } }) })),
            // Octave -2..2: normalised 0.75 is +1.
            job ("octave.wav", array ({ object ({ { "index", 1 }, { "value", 0.75 } }) })),
            // Mute from the start of the block holding sample 24000 (512-sample blocks: 23552).
            job ("muted.wav", array ({ object ({ { "index", 3 }, { "value", 1.0 }, { "at", 24000 } }) })),
            // Changes at one sample keep their order; at or beyond frames they never come.
            job ("order.wav", array ({ object ({ { "index", 0 }, { "value", 1.0 }, { "at", 1000 } }),
                                       object ({ { "index", 0 }, { "value", 0.2 }, { "at", 1000 } }),
                                       object ({ { "index", 3 }, { "value", 1.0 }, { "at", 48000 } }) })),
            // Missing index and value mean parameter 0 set to 0.
            job ("defaults.wav", array ({ object ({}) })),
        }));

        const auto level = readWav (file ("level.wav"));
        // Level 1.0 doubles the default 0.5 scaling.
        EXPECT_NEAR (peak (level.samples, 0, 0, 48000), expectedPeak (100, 1.0f), 1.0e-4f);

        const auto octave = readWav (file ("octave.wav"));
        // -2 + 0.75 * 4 = +1 octave, so 440 Hz becomes 880 Hz.
        EXPECT_NEAR (measureFrequency (octave.samples, 0, 0, 48000, rate), 880.0, 0.5);

        const auto muted = readWav (file ("muted.wav"));
        // 24000 / 512 = 46.875, so the change lands at the start of block 46, sample 23552; the
        // samples just before it still play at full level.
        EXPECT_NEAR (peak (muted.samples, 0, 23000, 23552), expectedPeak (100), 1.0e-3f);
        EXPECT_EQ (peak (muted.samples, 0, 23552, 48000), 0.0f);

        const auto order = readWav (file ("order.wav"));
        // Both changes at 1000 land at the block starting at 512, so block 0 keeps the default
        // level; from 512 on the later 0.2 wins over 1.0. The mute at 48000 never arrives, or this
        // range would fall silent.
        EXPECT_NEAR (peak (order.samples, 0, 0, 512), expectedPeak (100), 1.0e-3f);
        EXPECT_NEAR (peak (order.samples, 0, 512, 48000), expectedPeak (100, 0.2f), 1.0e-3f);

        const auto defaults = readWav (file ("defaults.wav"));
        // Parameter 0 is the level, so level 0 silences the note completely.
        EXPECT_EQ (peak (defaults.samples, 0, 0, 48000), 0.0f);
    }

    TEST_F (Render, OrdersReleasesFirstAndSendsEarlyEventsAtTheFirstBlock)
    {
        render (writeJobFile ({
            // The second note starts where the first one ends: it must sound, as harmonic 2.
            object ({ { "frames", 9600 },
                      { "out", "legato.wav" },
                      { "notes", array ({ note (69, 0, 4800), note (69, 4800, 9600) }) } }),
            // A note-on before the start sounds from sample 0; events at or beyond frames never come.
            object ({ { "frames", 4800 },
                      { "out", "early.wav" },
                      { "notes", array ({ note (69, -50, 4800), note (81, 4800, 9000) }) } }),
            // Missing key, at and off: key 0 at sample 0. Its release, at the same sample, goes
            // first, so the note holds to the end.
            object ({ { "frames", 4800 }, { "out", "empty.wav" }, { "notes", array ({ object ({}) }) } }),
        }));

        const auto legato = readWav (file ("legato.wav"));
        // The first note since the state was set is harmonic 1, so 440 Hz.
        EXPECT_NEAR (measureFrequency (legato.samples, 0, 0, 4800, rate), 440.0, 1.0);
        // The second note is n = 1, harmonic 1 + 1 % 3 = 2, so 880 Hz; its full peak shows the
        // note-off at 4800 went out before the note-on at the same sample.
        EXPECT_NEAR (measureFrequency (legato.samples, 0, 4800, 9600, rate), 880.0, 1.0);
        EXPECT_NEAR (peak (legato.samples, 0, 4800, 9600), expectedPeak (100), 1.0e-3f);

        const auto early = readWav (file ("early.wav"));
        // The early note-on is sent at sample 0, where the sine is zero, so sample 1 is the first
        // non-zero one; the note starting at 4800 equals frames and never sounds.
        EXPECT_EQ (firstSoundingSample (early.samples, 0), 1);
        EXPECT_NEAR (measureFrequency (early.samples, 0, 0, 4800, rate), 440.0, 1.0);

        const auto empty = readWav (file ("empty.wav"));
        EXPECT_NEAR (peak (empty.samples, 0, 0, 4800), expectedPeak (100), 1.0e-3f);
    }

    TEST_F (Render, RestoresAJobsStateAndSavesTheStateAfterRendering)
    {
        // Two notes and octave +1: the saved state holds both the parameter and the note count.
        render (writeJobFile ({ object ({ { "frames", 4800 },
                                          { "out", "first.wav" },
                                          { "save_state", "after.state" },
                                          { "params", array ({ object ({ { "index", 1 }, { "value", 0.75 } }) }) },
                                          { "notes", array ({ note (69, 0, 2000), note (69, 2400, 4800) }) } }) },
                              1, {}, "first.json"));
        ASSERT_TRUE (file ("after.state").existsAsFile());

        // On one instance: the restored state gives the third note (harmonic 3) an octave up; the
        // next job without a state starts again from the state right after preparation.
        const auto tone = array ({ note (69, 0, 4800) });
        render (writeJobFile (
            { object ({ { "frames", 4800 }, { "out", "restored.wav" }, { "state", "after.state" }, { "notes", tone } }),
              object ({ { "frames", 4800 }, { "out", "fresh.wav" }, { "notes", tone } }) },
            1, {}, "second.json"));

        // The restored count is 2, so this note is harmonic 3, and octave +1 doubles it: 440 * 2 *
        // 3 = 2640 Hz.
        EXPECT_NEAR (measureFrequency (readWav (file ("restored.wav")).samples, 0, 0, 4800, rate), 880.0 * 3, 2.0);
        // A job without a state gets the post-preparation state back: harmonic 1 and octave 0
        // again.
        EXPECT_NEAR (measureFrequency (readWav (file ("fresh.wav")).samples, 0, 0, 4800, rate), 440.0, 1.0);
    }

    TEST_F (Render, AcceptsAnEmptyStateFile)
    {
        file ("empty.state").create();
        const auto run = render (writeJobFile ({ object ({ { "frames", 4800 },
                                                           { "out", "out.wav" },
                                                           { "state", "empty.state" },
                                                           { "notes", array ({ note (69, 0, 4800) }) } }) }));
        // A zero-byte state file is accepted, and the note plays as a first note at 440 Hz.
        EXPECT_NEAR (measureFrequency (readWav (file ("out.wav")).samples, 0, 0, 4800, rate), 440.0, 1.0);
    }

    TEST_F (Render, CreatesAsManyInstancesAsTheWorkerRulesGive)
    {
        struct Case
        {
            juce::var workers;
            int jobs, instances;
        };

        // Each row is workers, jobs and expected instances. The rows agree with min(workers, jobs)
        // raised to at least 1 and capped at 16, where missing or 0 workers gives 1: for example
        // 20 and 20 give 16, and 4 and 0 give 1.
        const std::vector<Case> cases{
            { 8, 3, 3 }, { 0, 3, 1 }, { {}, 3, 1 }, { 20, 20, 16 }, { 2, 5, 2 }, { 4, 0, 1 }
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.jobs) + " jobs, workers " + c.workers.toString());
            // The log is deleted before each case so that only this run's prepare lines are
            // checked.
            juce::File (logPath).deleteFile();
            juce::Array<juce::var> jobs;

            // Jobs of 256 frames with no notes keep each run short.
            for (int i = 0; i < c.jobs; ++i)
                jobs.add (object ({ { "frames", 256 }, { "out", juce::String (i) + ".wav" } }));

            // The job file is built directly so the workers key can be left out entirely for the
            // void case, alongside rate 44100 and block 256.
            auto* job = new juce::DynamicObject();
            job->setProperty ("plugin", testToneBundle());
            job->setProperty ("rate", 44100);
            job->setProperty ("block", 256);
            job->setProperty ("jobs", jobs);

            if (! c.workers.isVoid())
                job->setProperty ("workers", c.workers);

            // juce::var takes ownership of the DynamicObject through its reference count.
            file ("job.json").replaceWithText (juce::JSON::toString (juce::var (job)));
            const auto run = render ("job.json");
            EXPECT_EQ (preparedInstances(), c.instances);
            EXPECT_EQ (run.json["jobs"].getArray()->size(), c.jobs);

            // Every instance is prepared with no inputs, two outputs, the job file's rate and block.
            juce::StringArray lines;
            lines.addLines (juce::File (logPath).loadFileAsString().trim());

            for (const auto& line : lines)
                EXPECT_TRUE (line.endsWith (" prepare 44100 256 0 2")) << line;
        }
    }

    TEST_F (Render, PrintsAnEmptyResultForAnEmptyBatch)
    {
        const auto run = render (writeJobFile ({}, 4));
        EXPECT_EQ (run.output, "{\"plugin\": \"Keldra Test Tone\", \"version\": \"1.2.3\", \"jobs\": []}\n");
        // Even with no jobs one instance is prepared, matching the minimum of 1 in the worker
        // cases.
        EXPECT_EQ (preparedInstances(), 1);
    }

    TEST_F (Render, TakesPathsRelativeToTheCurrentFolderAndRepeatsOutUnchanged)
    {
        ASSERT_TRUE (file ("sub").createDirectory());
        // The out path resolves against the current folder, so the file lands in sub/x.wav.
        const auto run = render (writeJobFile ({ object ({ { "frames", 100 }, { "out", "sub/../sub/x.wav" } }) }));
        // The result repeats out exactly as given, not in its resolved form.
        EXPECT_EQ (run.json["jobs"][0]["out"].toString(), "sub/../sub/x.wav");
        EXPECT_EQ (readWav (file ("sub/x.wav")).samples.getNumSamples(), 100);
    }

} // namespace renderTest
