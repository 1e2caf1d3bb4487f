#include "runRenderJob.h"

#include "OfflinePlayHead.h"
#include "RenderEvent.h"
#include "SindralAudioProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
    constexpr int64_t maxFrames = 2147483647; // the output buffer counts samples in an int
    constexpr int numOutputChannels = 2;
    constexpr int bitsPerSample = 32;
    constexpr int outputBufferBytes = 16384;

    int64_t readSamplePosition (const juce::var& value) { return (int64_t) (double) value; }

    std::vector<RenderEvent> readEvents (const juce::var& job)
    {
        std::vector<RenderEvent> events;

        if (const auto* notes = job["notes"].getArray())
        {
            for (const auto& note : *notes)
            {
                const int key = note["key"];
                events.push_back ({ readSamplePosition (note["at"]), RenderEvent::noteOn, key,
                                    (float) (double) note["vel"] });
                events.push_back ({ readSamplePosition (note["off"]), RenderEvent::noteOff, key, 0.0f });
            }
        }

        if (const auto* params = job["params"].getArray())
            for (const auto& param : *params)
                events.push_back ({ readSamplePosition (param["at"]), RenderEvent::parameter, (int) param["index"],
                                    (float) (double) param["value"] });

        std::stable_sort (events.begin(), events.end(), [] (const RenderEvent& a, const RenderEvent& b) {
            return a.at != b.at ? a.at < b.at : a.kind < b.kind;
        });

        return events;
    }

    std::unique_ptr<juce::AudioFormatReader> openReader (juce::AudioFormatManager& formats, const juce::var& job,
                                                         const char* key)
    {
        if (! job.hasProperty (key))
            return nullptr;

        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (job[key].toString());
        return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file));
    }

    juce::File pathOf (const juce::var& value)
    {
        return juce::File::getCurrentWorkingDirectory().getChildFile (value.toString());
    }

    juce::uint8 velocityByte (float velocity)
    {
        const double truncated = std::trunc ((double) velocity);
        return (juce::uint8) juce::jlimit (0.0, 127.0, truncated);
    }

    // The settings that size the buffers come from outside: refuse what cannot be rendered.
    juce::String findSettingsProblem (double rate, int block, double frames)
    {
        if (! (rate > 0.0) || ! std::isfinite (rate))
            return "rate must be above 0";

        if (block < 1)
            return "block must be at least 1";

        if (! (frames >= 0.0))
            return "frames must not be negative";

        if (frames >= (double) maxFrames + 1.0)
            return "frames must be at most " + juce::String (maxFrames);

        return {};
    }

    void feedInput (juce::AudioFormatReader* reader, juce::AudioBuffer<float>& scratch,
                    juce::AudioBuffer<float>& processing, const juce::AudioProcessor::Bus* bus, int firstChannel,
                    int64_t pos, int n)
    {
        if (reader == nullptr || reader->lengthInSamples <= pos || bus == nullptr)
            return;

        scratch.setSize (numOutputChannels, n, false, false, true);
        reader->read (&scratch, 0, n, pos, true, true);

        for (int c = 0; c < juce::jmin (numOutputChannels, bus->getNumberOfChannels()); ++c)
            processing.copyFrom (firstChannel + c, 0, scratch, c, 0, n);
    }
} // namespace

int runRenderJob (const juce::File& jobFile)
{
    const auto job = juce::JSON::parse (jobFile.loadFileAsString());

    if (! job.isObject())
    {
        std::fprintf (stderr, "not a JSON job: %s\n", jobFile.getFullPathName().toRawUTF8());
        return 2;
    }

    const double rate = job.getProperty ("rate", 48000.0);
    const int block = job.getProperty ("block", 512);
    const double framesValue = job.getProperty ("frames", 4.0 * rate);
    const int64_t transportFrom = readSamplePosition (job.getProperty ("transport_from", 0));
    const bool stateFirst = job.getProperty ("order", "state-first").toString() == "state-first";

    if (const auto problem = findSettingsProblem (rate, block, framesValue); problem.isNotEmpty())
    {
        std::fprintf (stderr, "bad job %s: %s\n", jobFile.getFullPathName().toRawUTF8(), problem.toRawUTF8());
        return 2;
    }

    juce::MemoryBlock stateBytes;
    const auto statePath = job.getProperty ("state", "").toString();

    if (statePath.isNotEmpty())
        pathOf (statePath).loadFileAsData (stateBytes);

    if (stateBytes.getSize() == 0)
    {
        std::fputs ("no state\n", stderr);
        return 2;
    }

    const auto events = readEvents (job);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto inputReader = openReader (formats, job, "input");
    const auto sidechainReader = openReader (formats, job, "sidechain");

    OfflinePlayHead playHead;
    auto processor = std::make_unique<SindralAudioProcessor>();
    playHead.bpm = job.getProperty ("bpm", 120.0);
    playHead.sampleRate = rate;
    processor->setPlayHead (&playHead);
    processor->enableAllBuses();
    processor->setRateAndBufferSizeDetails (rate, block);

    if (stateFirst)
    {
        processor->setStateInformation (stateBytes.getData(), (int) stateBytes.getSize());
        processor->prepareToPlay (rate, block);
    }
    else
    {
        processor->prepareToPlay (rate, block);
        processor->setStateInformation (stateBytes.getData(), (int) stateBytes.getSize());
    }

    const int64_t frames = (int64_t) framesValue;
    const int latency = processor->getLatencySamples();
    const int64_t total = frames + latency;

    juce::AudioBuffer<float> output (numOutputChannels, (int) frames);
    output.clear();
    const int numChannels = juce::jmax (processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels());
    juce::AudioBuffer<float> processing (numChannels, block);
    juce::AudioBuffer<float> scratch (numOutputChannels, block);

    const auto& parameters = processor->getParameters();
    size_t e = 0;

    for (int64_t pos = 0; pos < total; pos += block)
    {
        const int n = (int) std::min<int64_t> (block, total - pos);
        processing.setSize (numChannels, n, false, false, true);
        processing.clear();

        feedInput (inputReader.get(), scratch, processing, processor->getBus (true, 0),
                   processor->getChannelIndexInProcessBlockBuffer (true, 0, 0), pos, n);
        feedInput (sidechainReader.get(), scratch, processing, processor->getBus (true, 1),
                   processor->getChannelIndexInProcessBlockBuffer (true, 1, 0), pos, n);

        juce::MidiBuffer midi;

        for (; e < events.size() && events[e].at < pos + n; ++e)
        {
            const auto& event = events[e];
            const int offset = (int) std::max<int64_t> (0, event.at - pos);
            const auto key = (juce::uint8) (event.index & 0x7f);

            if (event.kind == RenderEvent::noteOn)
            {
                const juce::uint8 bytes[] = { 0x90, key, velocityByte (event.value) };
                midi.addEvent (bytes, 3, offset);
            }
            else if (event.kind == RenderEvent::noteOff)
            {
                const juce::uint8 bytes[] = { 0x80, key, 0x00 };
                midi.addEvent (bytes, 3, offset);
            }
            else if (event.index >= 0 && event.index < parameters.size())
            {
                parameters[event.index]->setValueNotifyingHost (event.value);
            }
        }

        playHead.timeInSamples = transportFrom + pos;
        processor->processBlock (processing, midi);

        const int left = processor->getChannelIndexInProcessBlockBuffer (false, 0, 0);

        for (int c = 0; c < numOutputChannels; ++c)
        {
            const float* samples = processing.getReadPointer (left + c);

            for (int i = 0; i < n; ++i)
                if (const int64_t j = pos + i - latency; j >= 0 && j < frames)
                    output.setSample (c, (int) j, samples[i]);
        }
    }

    processor->releaseResources();

    const auto outFile = pathOf (job.getProperty ("out", "out.wav"));
    outFile.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (outFile, outputBufferBytes);

    if (! stream->openedOk())
    {
        std::fprintf (stderr, "cannot write %s\n", outFile.getFullPathName().toRawUTF8());
        return 2;
    }

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, numOutputChannels, bitsPerSample, {}, 0));

    if (writer == nullptr)
    {
        std::fprintf (stderr, "cannot write %s\n", outFile.getFullPathName().toRawUTF8());
        return 2;
    }

    stream.release(); // the writer owns it now
    writer->writeFromAudioSampleBuffer (output, 0, (int) frames);
    writer.reset();

    const float peak = output.getMagnitude (0, (int) frames);
    std::printf ("{\"frames\": %lld, \"latency\": %d, \"peak\": %.9g, \"non_finite\": %d, \"muted\": %s}\n",
                 (long long) frames, latency, (double) peak, processor->getNonFiniteCount(),
                 processor->isMuted() ? "true" : "false");
    std::fflush (stdout);
    return 0;
}
