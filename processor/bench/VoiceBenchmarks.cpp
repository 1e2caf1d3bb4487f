// Benchmarks of the MIDI voices: one note-on with 400 control settings on the audio thread,
// and 128 simultaneous voices of a simple synth as a real-time ratio.
#include "SindralAudioProcessor.h"
#include "StateIds.h"
#include "support/StateBuilder.h"

#include <SC_Prototypes.h>
#include <SC_World.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace
{
    // The node ID under which the state builder adds the single notenode that each benchmark's
    // processor plays.
    constexpr int32_t voiceGroupID = 1002;
    constexpr int numSettings = 400;
    constexpr double sampleRate = 48000.0;

    /** freq, amp, gate and 398 further controls: with the state setting each, a note-on makes
        398 preset values plus freq and amp, 400 settings. */
    SynthDefWriter wideVoice()
    {
        std::vector<std::pair<std::string, float>> controls { { "freq", 440.0f }, { "amp", 0.1f }, { "gate", 1.0f } };

        // Starts at 3, after freq, amp and gate, and runs to 400 inclusive: c3 to c400, 398
        // controls, 401 in all.
        for (int i = (int) controls.size(); i <= numSettings; ++i)
            controls.push_back ({ "c" + std::to_string (i), 0.0f });

        SynthDefWriter def ("wide");
        const auto inputs = def.addControls (controls);
        // SinOsc's inputs are frequency and phase; the phase is fixed at 0. The trailing count is
        // 1 output for each signal unit and 0 for Out.
        const int sine = def.addUnit ("SinOsc", SynthDefWriter::audio, { inputs[0], def.constant (0.0f) }, 1);
        const int scaled = def.addUnit ("BinaryOpUGen", SynthDefWriter::audio, { SynthDefWriter::output (sine), inputs[1] }, 1,
                                        SynthDefWriter::multiply);
        // Out's first input is the bus index, constant 0.
        def.addUnit ("Out", SynthDefWriter::audio, { def.constant (0.0f), SynthDefWriter::output (scaled) }, 0);
        return def;
    }

    /** SinOsc.ar(freq) * amp to output 0. */
    SynthDefWriter simpleVoice()
    {
        SynthDefWriter def ("simple");
        const auto inputs = def.addControls ({ { "freq", 440.0f }, { "amp", 0.1f }, { "gate", 1.0f } });
        const int sine = def.addUnit ("SinOsc", SynthDefWriter::audio, { inputs[0], def.constant (0.0f) }, 1);
        const int scaled = def.addUnit ("BinaryOpUGen", SynthDefWriter::audio, { SynthDefWriter::output (sine), inputs[1] }, 1,
                                        SynthDefWriter::multiply);
        def.addUnit ("Out", SynthDefWriter::audio, { def.constant (0.0f), SynthDefWriter::output (scaled) }, 0);
        return def;
    }

    /** A booted processor whose state holds one notenode playing @p definition. */
    std::unique_ptr<SindralAudioProcessor> makeProcessor (const SynthDefWriter& definition, bool setEveryControl)
    {
        StateBuilder builder;
        auto voices = builder.addVoices (voiceGroupID, definition);

        // Every control but the three roles gets a value that differs from its default.
        if (setEveryControl)
            for (auto parameter : voices.getChildWithName (StateIds::parameters))
                parameter.setProperty (StateIds::pCurrentValue, 0.5, nullptr);

        auto processor = std::make_unique<SindralAudioProcessor>();
        const auto blob = builder.toBlob();
        // The state is loaded before prepareToPlay, so the node container holds the voice table by
        // the time the server is prepared.
        processor->setStateInformation (blob.getData(), (int) blob.getSize());
        processor->prepareToPlay (sampleRate, 512);
        return processor;
    }

    VoiceTable& firstVoiceTable (SindralAudioProcessor& processor)
    {
        // The front entry is the only voice table, since each state holds one notenode.
        return *processor.getNodeContainer()->voices.front();
    }

    void noteOnWith400Settings (benchmark::State& state)
    {
        auto processor = makeProcessor (wideVoice(), true);
        auto& table = firstVoiceTable (*processor);
        auto& handle = processor->getServerHandle();
        // The server lock is held for the whole run, so each noteOn and deletion runs as it would
        // on the audio thread, uncontended.
        const juce::ScopedLock lock (processor->getServerLock());

        for (auto _ : state)
        {
            table.noteOn (handle, 60, 1.0f);

            // The deletion is left out of the timing. Clearing key 60 returns the table to its
            // starting state, so every timed noteOn sees the same table.
            state.PauseTiming();
            Node_Delete (World_GetNode (processor->getWorld(), table.nodeByKey[60]));
            table.nodeByKey[60] = 0;
            state.ResumeTiming();
        }

        state.counters["settings"] = numSettings;
    }

    void render128Voices (benchmark::State& state)
    {
        auto processor = makeProcessor (simpleVoice(), false);
        auto& table = firstVoiceTable (*processor);
        const juce::ScopedLock lock (processor->getServerLock());

        // Keys 0 to 127 each get a voice, using default controls only.
        for (int key = 0; key < 128; ++key)
            table.noteOn (processor->getServerHandle(), key, 0.5f);

        // Holds only with a serverBlockSize of 64: 750 × 64 = 48000 frames.
        constexpr int blocksPerIteration = 750; // one second at 48000 Hz
        double seconds = 0.0;

        for (auto _ : state)
        {
            // Wall time for the blocks alone is summed here so that the ratio ignores the
            // framework's own overhead.
            const auto start = std::chrono::steady_clock::now();

            for (int block = 0; block < blocksPerIteration; ++block)
                processor->runServerBlock();

            seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        }

        // For example, 10 iterations of 750 blocks of 64 frames at 48000 Hz are 10 s of audio;
        // done in 2 s, that gives a ratio of 5, where above 1 is faster than real time.
        const double audioSeconds = (double) state.iterations() * blocksPerIteration * SindralAudioProcessor::serverBlockSize / sampleRate;
        // Reports how many synths the world holds, which shows whether all 128 note-ons made a
        // voice.
        state.counters["voices"] = (double) processor->getWorld()->mNumGraphs;
        state.counters["realtime_ratio"] = audioSeconds / seconds;
    }
} // namespace

BENCHMARK (noteOnWith400Settings)->Unit (benchmark::kMicrosecond);
BENCHMARK (render128Voices)->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();
