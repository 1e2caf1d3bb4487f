// Benchmarks of the in-process server: first boot, reboot, and the driver step per server
// block with an empty graph and with 100 sine synths, against World_Run alone.
#include "SindralAudioProcessor.h"
#include "StateIds.h"
#include "support/SynthDefWriter.h"

#include <SC_Prototypes.h>
#include <SC_World.h>
#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <ctime>

namespace
{
    using Clock = std::chrono::steady_clock;

    // Wall-clock seconds, used for the manually timed boot benchmarks.
    double secondsSince (Clock::time_point start)
    {
        return std::chrono::duration<double> (Clock::now() - start).count();
    }

    // A folder holding "sine": Out.ar(0, SinOsc.ar(freq) * amp).
    const juce::File& definitionFolder()
    {
        // Built once per process on first use; main deletes it after every benchmark has run.
        static const juce::File folder = []
        {
            auto f =
                juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("keldra-bench", "");
            f.createDirectory();
            SynthDefWriter def ("sine");
            const auto controls = def.addControls ({ { "freq", 440.0f }, { "amp", 0.001f } });
            // SinOsc takes the freq control and a constant phase of 0.
            const int sine = def.addUnit ("SinOsc", SynthDefWriter::audio, { controls[0], def.constant (0.0f) }, 1);
            const int scaled =
                def.addUnit ("BinaryOpUGen", SynthDefWriter::audio, { SynthDefWriter::output (sine), controls[1] }, 1,
                             SynthDefWriter::multiply);
            // Writes the scaled sine to output bus 0, so the synth is heard from the server's
            // first output channel.
            def.addUnit ("Out", SynthDefWriter::audio, { def.constant (0.0f), SynthDefWriter::output (scaled) }, 0);
            def.writeToFile (f.getChildFile ("sine.scsyndef").getFullPathName().toStdString());
            return f;
        }();
        return folder;
    }

    std::unique_ptr<SindralAudioProcessor> makeProcessor()
    {
        auto processor = std::make_unique<SindralAudioProcessor>();
        // The definition path goes into the state tree before any prepareToPlay, so the boot that
        // follows can find the "sine" definition.
        processor->getState()
            .getChildWithName (StateIds::srvRoot)
            .setProperty (StateIds::srvSynthDefPath, definitionFolder().getFullPathName(), nullptr);
        return processor;
    }

    // Must run first: the library start-up happens once per process.
    void firstBoot (benchmark::State& state)
    {
        for (auto _ : state)
        {
            // The processor is built outside the timed span: only prepareToPlay, where the boot
            // happens, is measured.
            auto processor = makeProcessor();
            const auto start = Clock::now();
            processor->prepareToPlay (48000.0, 512);
            state.SetIterationTime (secondsSince (start));

            // A boot without a world marks the run as failed rather than reporting a meaningless
            // time.
            if (processor->getWorld() == nullptr)
                state.SkipWithError ("boot failed");
        }
    }

    void reboot (benchmark::State& state)
    {
        auto processor = makeProcessor();
        // This first preparation is untimed, so every iteration measures a preparation on an
        // already running server.
        processor->prepareToPlay (44100.0, 512);
        bool high = true;

        for (auto _ : state)
        {
            const auto start = Clock::now();
            // Alternates 48000 and 44100, so each timed call sees a rate that differs from the
            // call before it.
            processor->prepareToPlay (high ? 48000.0 : 44100.0, 512);
            state.SetIterationTime (secondsSince (start));
            high = ! high;
        }
    }

    // CPU time of the calling thread: the machine may be shared, and preemption would
    // otherwise swamp differences of a few per cent.
    double threadSeconds()
    {
        timespec now{};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
        return (double) now.tv_sec + 1e-9 * (double) now.tv_nsec;
    }

    // Each iteration times one World_Run and one whole driver step on the same world, in
    // the thread's CPU time, and reports both and their ratio as counters.
    void driverStep (benchmark::State& state)
    {
        auto processor = makeProcessor();
        processor->prepareToPlay (48000.0, 512);
        World* world = processor->getWorld();
        const int numSynths = (int) state.range (0);

        {
            // Creating synths and running a block touch the server, so both happen under the
            // server lock, as processBlock does.
            const juce::ScopedLock lock (processor->getServerLock());

            for (int i = 0; i < numSynths; ++i)
            {
                // Each synth gets a different value, 200 plus its index, so the 100 synths run
                // from 200 to 299.
                const ControlSetting frequency{ 0, 200.0f + (float) i, -1 };
                processor->getServerHandle().newSynth ("sine", 1000 + i, 1, &frequency, 1);
            }

            // One block runs before timing, so the new synths' first-block work stays out of the
            // measured iterations.
            processor->runServerBlock();
        }

        double worldRunSeconds = 0.0, stepSeconds = 0.0;

        for (auto _ : state)
        {
            const juce::ScopedLock lock (processor->getServerLock());

            // World_Run is timed first and the driver step right after it, on the same world and
            // under the same lock, so the ratio compares like with like.
            const double start = threadSeconds();
            World_Run (world);
            const double middle = threadSeconds();
            processor->runServerBlock();
            const double end = threadSeconds();

            worldRunSeconds += middle - start;
            stepSeconds += end - middle;
        }

        const double n = (double) state.iterations();
        state.counters["world_run_ns"] = worldRunSeconds / n * 1e9;
        state.counters["step_ns"] = stepSeconds / n * 1e9;
        state.counters["ratio"] = stepSeconds / worldRunSeconds;
    }
} // namespace

// One iteration only, because the library start-up happens once per process; this registration
// comes first so that it runs first.
BENCHMARK (firstBoot)->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (reboot)->Iterations (50)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (driverStep)->Arg (0)->Arg (100)->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    // Keeps JUCE's GUI subsystem initialised for the whole run, from before the first processor
    // until after the last one is destroyed.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    definitionFolder().deleteRecursively();
    return 0;
}
