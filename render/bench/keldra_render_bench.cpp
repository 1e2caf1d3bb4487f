// The render benchmark's tool. "write" lays out one graph (a number of Saw -> RLPF -> Out
// synths) as a keldra_render state and job and as an scsynth -N score, so both renderers
// compute the same thing. "voices" does the same for held MIDI voices of that synth: the
// job's notes, and for scsynth the /s_new each note-on makes, at the same sample. "overhead"
// times processBlock over host blocks against the bare server blocks it stages, on one
// processor holding the graph.
#include "OfflinePlayHead.h"
#include "SindralAudioProcessor.h"
#include "support/OscScore.h"
#include "support/StateBuilder.h"
#include "support/TestPatches.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace
{
    constexpr double rate = 48000.0;
    constexpr int serverBlock = 64;

    float frequencyOf (int synth)
    {
        return 55.0f * (1.0f + 0.137f * (float) synth);
    }
    float cutoffOf (int synth)
    {
        return 600.0f + 90.0f * (float) synth;
    }
    constexpr float synthAmp = 0.02f;

    // The voice benchmark: one note-on every 75 server blocks (0.1 s), from key 30 upwards, all
    // held to the end; a low velocity keeps the sum of 64 voices far below the output limit.
    constexpr int voiceGroupID = 1002;
    constexpr int firstVoiceKey = 30;
    constexpr int blocksBetweenNotes = 75;
    constexpr int voiceVelocity = 3;

    StateBuilder makeState (int numSynths)
    {
        StateBuilder state;
        const auto definition = TestPatches::sawFilter();

        for (int i = 0; i < numSynths; ++i)
        {
            auto synth = state.addSynth (1001 + i, definition);
            StateBuilder::setParameter (synth, "freq", frequencyOf (i));
            StateBuilder::setParameter (synth, "cutoff", cutoffOf (i));
            StateBuilder::setParameter (synth, "amp", synthAmp);
        }

        return state;
    }

    int writeFiles (const std::string& folder, int numSynths, double seconds, int hostBlock)
    {
        const auto dir = juce::File (folder);
        dir.createDirectory();
        const auto path = [&dir] (const char* name) { return dir.getChildFile (name).getFullPathName().toStdString(); };

        if (! makeState (numSynths).writeBlob (path ("bench.state")))
        {
            std::fprintf (stderr, "cannot write %s\n", path ("bench.state").c_str());
            return 2;
        }

        const auto frames = (long long) (seconds * rate);
        std::ofstream (path ("bench.json"))
            << "{\"state\": \"" << path ("bench.state") << "\", \"rate\": " << (int) rate
            << ", \"block\": " << hostBlock << ", \"frames\": " << frames << ", \"out\": \"" << path ("keldra.wav")
            << "\"}\n";

        OscScore score;
        score.add (0.0, "/d_recv", { TestPatches::sawFilter().build() });

        for (int i = 0; i < numSynths; ++i)
            score.add (0.0, "/s_new",
                       { std::string ("sawFilter"), 1001 + i, 1, 0, std::string ("freq"), frequencyOf (i),
                         std::string ("cutoff"), cutoffOf (i), std::string ("amp"), synthAmp });

        // The last bundle sets the length of the render.
        score.add (seconds, "/c_set", { 100, 0.0f });

        if (! score.write (path ("bench.osc")))
        {
            std::fprintf (stderr, "cannot write %s\n", path ("bench.osc").c_str());
            return 2;
        }

        return 0;
    }

    /** What the processor's voice table gives a note-on: the key's frequency in double
        precision stored as a float, and the velocity scaled by 1/127 in single precision. */
    float keyFrequency (int key)
    {
        return (float) (440.0 * std::pow (2.0, (key - 69) / 12.0));
    }
    float velocityAmp (int velocity)
    {
        return (float) velocity * (1.0f / 127.0f);
    }

    int writeVoiceFiles (const std::string& folder, int numVoices, double seconds, int hostBlock)
    {
        if (numVoices < 1 || firstVoiceKey + numVoices > 128)
        {
            std::fprintf (stderr, "the voices must be 1 to %d\n", 128 - firstVoiceKey);
            return 2;
        }

        const auto dir = juce::File (folder);
        dir.createDirectory();
        const auto path = [&dir] (const char* name) { return dir.getChildFile (name).getFullPathName().toStdString(); };

        StateBuilder state;
        state.addVoices (voiceGroupID, TestPatches::sawFilter());

        if (! state.writeBlob (path ("voices.state")))
        {
            std::fprintf (stderr, "cannot write %s\n", path ("voices.state").c_str());
            return 2;
        }

        const auto frames = (long long) (seconds * rate);
        // Past the last processed sample, so every note is held to the end.
        const long long heldUntil = frames + 2 * serverBlock;

        std::ofstream job (path ("voices.json"));
        job << "{\"state\": \"" << path ("voices.state") << "\", \"rate\": " << (int) rate
            << ", \"block\": " << hostBlock << ", \"frames\": " << frames << ", \"out\": \""
            << path ("keldra-voices.wav") << "\", \"notes\": [";

        OscScore score;
        score.add (0.0, "/d_recv", { TestPatches::sawFilter().build() });
        score.add (0.0, "/g_new", { voiceGroupID, 0, 0 });

        for (int i = 0; i < numVoices; ++i)
        {
            // A note at processed sample 64 b starts its voice in server block b, whose output
            // is output frame 64 b on: the block scsynth performs a bundle stamped inside it.
            const long long block = (long long) i * blocksBetweenNotes;

            // Nothing past the end: scsynth would render on to its last bundle.
            if (block * serverBlock >= frames)
                break;

            const int key = firstVoiceKey + i;
            job << (i > 0 ? ", " : "") << "{\"at\": " << block * serverBlock << ", \"key\": " << key
                << ", \"vel\": " << voiceVelocity << ", \"off\": " << heldUntil << "}";
            score.add (((double) block * serverBlock + 0.5) / rate, "/s_new",
                       { std::string ("sawFilter"), -1, 1, voiceGroupID, std::string ("freq"), keyFrequency (key),
                         std::string ("amp"), velocityAmp (voiceVelocity) });
        }

        job << "]}\n";
        score.add (seconds, "/c_set", { 100, 0.0f });

        if (! job || ! score.write (path ("voices.osc")))
        {
            std::fprintf (stderr, "cannot write the voice job or score in %s\n", folder.c_str());
            return 2;
        }

        return 0;
    }

    //==============================================================================
    // CPU time of the calling thread: the machine may be shared, and preemption would
    // otherwise swamp differences of a few per cent.
    double threadSeconds()
    {
        timespec now{};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
        return (double) now.tv_sec + 1e-9 * (double) now.tv_nsec;
    }

    double median (std::vector<double> values)
    {
        std::sort (values.begin(), values.end());
        return values[values.size() / 2];
    }

    /** Times processBlock over host blocks of @p hostBlock samples against the same number
        of samples of bare server blocks, alternating in rounds of 4096 samples, for @p
        seconds of audio each. "process" or "server" as @p mode runs only that side (for
        an instruction count of each under callgrind).
    */
    int measureOverhead (int numSynths, int hostBlock, double seconds, const std::string& mode)
    {
        const juce::ScopedJuceInitialiser_GUI juceInitialiser;
        const auto blob = makeState (numSynths).toBlob();

        OfflinePlayHead playHead;
        playHead.sampleRate = rate;
        auto processor = std::make_unique<SindralAudioProcessor>();
        processor->setPlayHead (&playHead);
        processor->enableAllBuses();
        processor->setRateAndBufferSizeDetails (rate, hostBlock);
        processor->setStateInformation (blob.getData(), (int) blob.getSize());
        processor->prepareToPlay (rate, hostBlock);

        if (processor->getWorld() == nullptr)
        {
            std::fputs ("the server did not boot\n", stderr);
            return 2;
        }

        const int numChannels =
            juce::jmax (processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer (numChannels, hostBlock);
        juce::MidiBuffer midi;

        const int roundSamples = juce::jmax (4096, hostBlock);
        const int hostBlocksPerRound = roundSamples / hostBlock;
        const int serverBlocksPerRound = roundSamples / serverBlock;
        const int rounds = juce::jmax (1, (int) (seconds * rate / roundSamples));
        const bool runProcess = mode != "server", runServer = mode != "process";

        // One round of each first, so both sides start warm.
        std::vector<double> processTimes, serverTimes;
        double peak = 0.0;

        for (int round = -1; round < rounds; ++round)
        {
            if (runProcess)
            {
                const double start = threadSeconds();

                for (int b = 0; b < hostBlocksPerRound; ++b)
                {
                    buffer.clear();
                    processor->processBlock (buffer, midi);
                    playHead.timeInSamples += hostBlock;
                }

                if (round >= 0)
                    processTimes.push_back (threadSeconds() - start);

                peak = juce::jmax (peak, (double) buffer.getMagnitude (0, hostBlock));
            }

            if (runServer)
            {
                const juce::ScopedLock lock (processor->getServerLock());
                const double start = threadSeconds();

                for (int b = 0; b < serverBlocksPerRound; ++b)
                    processor->runServerBlock();

                if (round >= 0)
                    serverTimes.push_back (threadSeconds() - start);
            }
        }

        const bool muted = processor->isMuted();
        processor->releaseResources();

        if (muted || (runProcess && peak <= 0.0))
        {
            std::fprintf (stderr, "the graph %s: the figures would not measure it\n",
                          muted ? "was muted" : "was silent");
            return 1;
        }

        if (runProcess && runServer)
        {
            const double p = median (processTimes), s = median (serverTimes);
            std::printf ("{\"host_block\": %d, \"rounds\": %d, \"round_samples\": %d, \"process_us\": %.3f, "
                         "\"server_us\": %.3f, \"overhead\": %.5f}\n",
                         hostBlock, rounds, roundSamples, p * 1e6, s * 1e6, p / s - 1.0);
        }
        else
        {
            std::printf ("{\"host_block\": %d, \"mode\": \"%s\", \"rounds\": %d}\n", hostBlock, mode.c_str(), rounds);
        }

        return 0;
    }
} // namespace

int main (int argc, char* argv[])
{
    const std::string command = argc > 1 ? argv[1] : "";

    if (command == "write" && (argc == 3 || argc == 6))
        return writeFiles (argv[2], argc == 6 ? std::atoi (argv[3]) : 32, argc == 6 ? std::atof (argv[4]) : 60.0,
                           argc == 6 ? std::atoi (argv[5]) : 512);

    if (command == "voices" && argc == 6)
        return writeVoiceFiles (argv[2], std::atoi (argv[3]), std::atof (argv[4]), std::atoi (argv[5]));

    if (command == "overhead" && (argc == 5 || argc == 6))
    {
        const int hostBlock = std::atoi (argv[3]);

        if (hostBlock < 1)
        {
            std::fputs ("the host block must be at least 1 sample\n", stderr);
            return 2;
        }

        return measureOverhead (std::atoi (argv[2]), hostBlock, std::atof (argv[4]), argc == 6 ? argv[5] : "both");
    }

    std::fputs ("usage: keldra_render_bench write <folder> [<synths> <seconds> <host block>]\n"
                "       keldra_render_bench voices <folder> <voices> <seconds> <host block>\n"
                "       keldra_render_bench overhead <synths> <host block> <seconds of audio> [process|server]\n",
                stderr);
    return 2;
}
