#include "runRenderJob.h"

#include "AddMidiInOrder.h"
#include "AtomicWavFile.h"
#include "BoundedInput.h"
#include "OfflinePlayHead.h"
#include "RenderJob.h"
#include "ReplacedFileRelease.h"
#include "SameFile.h"
#include "SampleBank.h"
#include "StateBlobChecker.h"
#include "StateIds.h"
#include "SindralAudioProcessor.h"
#include "engine/NodeContainer.h"
#include "engine/ServerHandle.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
    constexpr int numOutputChannels = 2;
    // The WAV file is written to the system in pieces of up to this size: 16 KiB pieces made
    // 1879 write calls for a minute of stereo audio, these make 379.
    constexpr size_t outputBufferBytes = 64 * 1024;

    // Job files and states are read whole: anything larger is refused before it is read.
    constexpr juce::int64 maxJobFileBytes = 64 * 1024 * 1024;
    constexpr juce::int64 maxStateBytes = 256 * 1024 * 1024;

    // The exit code of a run whose result line could not be written: the WAV file may be
    // complete, but its result is lost.
    constexpr int outputFailureExitCode = 3;

    int failWith (const juce::String& message)
    {
        std::fputs ((message + "\n").toRawUTF8(), stderr);
        return 2;
    }

    juce::String fullPath (const juce::File& file)
    {
        return file.getFullPathName();
    }

    juce::String cannotWrite (const juce::File& out)
    {
        return out == juce::File() ? juce::String ("cannot write \"\": the out path is empty")
                                   : "cannot write " + fullPath (out);
    }

    /** The job file as JSON, or a void var when it cannot be read, is not JSON, nests too
        deep for the recursive parser, holds an integer it cannot read or has text after its
        object (@p textAfter then says where). */
    juce::var parseJobFile (const juce::String& text, juce::String& textAfter)
    {
        return text.isEmpty() ? juce::var() : parseBoundedJson (text, &textAfter);
    }

    /** Opens an input file that exists; a missing file gives no reader (a silent bus), and
        anything but a regular file is refused before it is opened. */
    juce::String openReader (juce::AudioFormatManager& formats, const std::optional<juce::File>& file, const char* key,
                             std::unique_ptr<juce::AudioFormatReader>& reader)
    {
        if (! file.has_value())
            return {};

        switch (fileKindOf (*file))
        {
            case FileKind::absent:
                return {};
            case FileKind::regular:
                reader.reset (formats.createReaderFor (*file));
                return {};
            case FileKind::folder:
            case FileKind::other:
                break;
        }

        return juce::String (key) + " must be a regular file, not " + fullPath (*file);
    }

    juce::uint8 velocityByte (float velocity)
    {
        const double truncated = std::trunc ((double) velocity);
        return (juce::uint8) juce::jlimit (0.0, 127.0, truncated);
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

    /** Entries of the installed tree that the server did not make: the tree did not fit its
        node limit, an entry named a reserved or taken ID, or could not be made otherwise. A
        node of the same ID that exists is not the entry's. */
    int countMissingNodes (SindralAudioProcessor& processor)
    {
        const auto* container = processor.getNodeContainer();

        if (container == nullptr)
            return 0;

        const juce::ScopedLock lock (processor.getServerLock());
        return (int) std::count_if (container->nodes.begin(), container->nodes.end(),
                                    [] (const NodeDescription* entry) { return ! entry->made; });
    }

    /** Why the prepared processor would render less than the job gave it, or an empty text. */
    juce::String findInstallProblem (SindralAudioProcessor& processor, const juce::File& stateFile)
    {
        const auto state = "bad state " + fullPath (stateFile) + ": ";

        if (processor.wasStateRefused())
        {
            const auto& reason = processor.getStateRefusalReason();
            return state + "the processor refused it" + (reason.isNotEmpty() ? ": " + reason : juce::String());
        }

        // The processor puts its default state in place of a tree of another version: that
        // would render the default set-up, not the one the job names.
        if (processor.wasStateReplacedByDefault())
            return state + "it holds no state this program reads";

        if (processor.getWorld() == nullptr)
            return "the server did not start; its log lines above say why";

        if (const int refused = processor.getNumRefusedSynthDefs(); refused > 0)
            return state + "the server refused " + juce::String (refused) + " of its synth definitions";

        if (const int missing = countMissingNodes (processor); missing > 0)
            return state + juce::String (missing) + " of its " +
                   juce::String ((int) processor.getNodeContainer()->nodes.size()) +
                   " nodes could not be made in the server";

        return {};
    }

    /** The bank files that the state's buffers name, which the processor reads when it
        loads them; none for a state the processor would refuse. */
    std::vector<juce::File> bankSamplesOf (const juce::MemoryBlock& stateBytes)
    {
        std::vector<juce::File> files;
        const auto size = (int) stateBytes.getSize();

        if (StateBlobChecker::findProblem (stateBytes.getData(), size).isNotEmpty())
            return files;

        const auto xml = juce::AudioProcessor::getXmlFromBinary (stateBytes.getData(), size);

        if (xml == nullptr)
            return files;

        for (const auto& entry : juce::ValueTree::fromXml (*xml).getChildWithName (StateIds::buffers))
            if (const auto hash = entry[StateIds::bufSha].toString(); isBankHash (hash))
                for (const char* extension : { ".wav", ".flac" })
                    files.push_back (getBankFolder().getChildFile (hash + extension));

        return files;
    }

    /** "cannot write" with the reason when the output or the KELDRA_VST_LOG file is one of the
        job's inputs, or the output is the log, or an empty text. */
    juce::String findOutputThatIsAnInput (const juce::File& jobFile, const juce::File& stateFile,
                                          const juce::MemoryBlock& stateBytes, const RenderJob& job)
    {
        std::vector<std::pair<juce::File, const char*>> inputs{ { jobFile, "the job file" },
                                                                { stateFile, "the state file" } };

        if (job.input.has_value())
            inputs.push_back ({ *job.input, "the input file" });

        if (job.sidechain.has_value())
            inputs.push_back ({ *job.sidechain, "the sidechain file" });

        for (const auto& sample : bankSamplesOf (stateBytes))
            inputs.push_back ({ sample, "a bank sample of the state" });

        const char* logPath = std::getenv ("KELDRA_VST_LOG");
        const auto log = logPath != nullptr && *logPath != 0
                             ? juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (logPath))
                             : juce::File();

        // The log is appended to while the job renders; the output would replace it.
        if (isSameFile (job.out, log))
            return cannotWrite (job.out) + ": it is the KELDRA_VST_LOG file";

        for (const auto& [input, name] : inputs)
        {
            if (isSameFile (job.out, input))
                return cannotWrite (job.out) + ": it is " + name;

            if (isSameFile (log, input))
                return "cannot write " + fullPath (log) + ": KELDRA_VST_LOG names " + name;
        }

        return {};
    }
} // namespace

int runRenderJob (const juce::File& jobFile)
{
    const auto text = readRegularTextFile (jobFile, maxJobFileBytes);
    juce::String textAfter;
    const auto json = parseJobFile (text, textAfter);

    if (textAfter.isNotEmpty())
        return failWith ("not a JSON job: " + fullPath (jobFile) + ": text after the JSON object at " + textAfter);

    // A JSON array counts as an object to juce::var, but it holds no keys.
    if (! json.isObject() || json.isArray())
        return failWith ("not a JSON job: " + fullPath (jobFile));

    RenderJob job;

    if (const auto problem = readRenderJob (json, text, job); problem.isNotEmpty())
        return failWith ("bad job " + fullPath (jobFile) + ": " + problem);

    // Only a regular file is read, and only up to the limit: a pipe, a device or an endless
    // file is no state.
    const auto stateFile = juce::File::getCurrentWorkingDirectory().getChildFile (job.statePath);
    juce::MemoryBlock stateBytes;

    if (job.statePath.isEmpty() || readRegularFile (stateFile, maxStateBytes, stateBytes) != ReadResult::ok ||
        stateBytes.getSize() == 0)
        return failWith ("no state");

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> inputReader, sidechainReader;

    for (const auto& problem : { openReader (formats, job.input, "input", inputReader),
                                 openReader (formats, job.sidechain, "sidechain", sidechainReader) })
        if (problem.isNotEmpty())
            return failWith ("bad job " + fullPath (jobFile) + ": " + problem);

    // Neither the output nor the log may be one of the job's inputs: the output would replace
    // it, the log append to it.
    if (const auto problem = findOutputThatIsAnInput (jobFile, stateFile, stateBytes, job); problem.isNotEmpty())
        return failWith (problem);

    // The output is made before anything renders, beside its target: the target changes only
    // when the whole file is written.
    if (AtomicOutputFile::findTargetProblem (job.out).isNotEmpty())
        return failWith (cannotWrite (job.out));

    AtomicWavFile wav (job.out, job.rate, numOutputChannels, outputBufferBytes);

    if (wav.getOpened() != AtomicWavFile::Opened::ok)
        return failWith (cannotWrite (job.out));

    OfflinePlayHead playHead;
    auto processor = std::make_unique<SindralAudioProcessor>();
    // Offline: prepareToPlay does not make the FFT plans ahead; the render thread makes each
    // when it first runs it (fftPlansAreMadeOnDemand).
    processor->setNonRealtime (true);
    playHead.bpm = job.bpm;
    playHead.sampleRate = job.rate;
    processor->setPlayHead (&playHead);
    processor->enableAllBuses();
    processor->setRateAndBufferSizeDetails (job.rate, job.block);

    if (job.stateFirst)
    {
        processor->setStateInformation (stateBytes.getData(), (int) stateBytes.getSize());
        processor->prepareToPlay (job.rate, job.block);
    }
    else
    {
        processor->prepareToPlay (job.rate, job.block);
        processor->setStateInformation (stateBytes.getData(), (int) stateBytes.getSize());
    }

    if (const auto problem = findInstallProblem (*processor, stateFile); problem.isNotEmpty())
        return failWith (problem);

    const int64_t frames = job.frames;
    const int latency = processor->getLatencySamples();
    const int64_t total = frames + latency;
    const int block = job.block;

    const int numChannels = juce::jmax (processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels());
    juce::AudioBuffer<float> processing (numChannels, block);
    juce::AudioBuffer<float> scratch (numOutputChannels, block);

    const auto& parameters = processor->getParameters();
    const auto& events = job.events;
    size_t e = 0;
    float peak = 0.0f;
    juce::MidiBuffer midi; // keeps its memory from block to block

    for (int64_t pos = 0; pos < total; pos += block)
    {
        const int n = (int) std::min<int64_t> (block, total - pos);
        processing.setSize (numChannels, n, false, false, true);
        processing.clear();

        feedInput (inputReader.get(), scratch, processing, processor->getBus (true, 0),
                   processor->getChannelIndexInProcessBlockBuffer (true, 0, 0), pos, n);
        feedInput (sidechainReader.get(), scratch, processing, processor->getBus (true, 1),
                   processor->getChannelIndexInProcessBlockBuffer (true, 1, 0), pos, n);

        midi.clear();

        for (; e < events.size() && events[e].at < pos + n; ++e)
        {
            const auto& event = events[e];
            const int offset = (int) std::max<int64_t> (0, event.at - pos);
            const auto key = (juce::uint8) (event.index & 0x7f);

            if (event.kind == RenderEvent::noteOn)
            {
                addMidiInOrder (midi, juce::MidiMessage (0x90, key, velocityByte (event.value)), offset);
            }
            else if (event.kind == RenderEvent::noteOff)
            {
                addMidiInOrder (midi, juce::MidiMessage (0x80, key, 0x00), offset);
            }
            else if (event.index >= 0 && event.index < parameters.size())
            {
                parameters[event.index]->setValueNotifyingHost (event.value);
            }
        }

        playHead.timeInSamples = job.transportFrom + pos;
        processor->processBlock (processing, midi);

        // Processed sample i is output frame pos + i - latency: the first latency samples of
        // the render are dropped, and nothing past frames is kept.
        const int first = (int) std::clamp<int64_t> (latency - pos, 0, n);
        const int count = (int) std::clamp<int64_t> (frames - (pos + first - latency), 0, n - first);

        if (count > 0)
        {
            const int left = processor->getChannelIndexInProcessBlockBuffer (false, 0, 0);
            const float* piece[] = { processing.getReadPointer (left, first),
                                     processing.getReadPointer (left + 1, first), nullptr };

            for (int c = 0; c < numOutputChannels; ++c)
                peak = std::max (peak, processing.getMagnitude (left + c, first, count));

            if (! wav.write (piece, count))
                return failWith (cannotWrite (job.out));
        }
    }

    processor->releaseResources();
    // The earlier output at the target is freed on a thread of its own once it is replaced.
    ReplacedFileRelease replaced;
    replaced.hold (job.out);

    if (! wav.finish())
        return failWith (cannotWrite (job.out));

    replaced.releaseInBackground();

    // A result line that does not arrive is no result, whatever reached the WAV file; ferror
    // also holds what an earlier log line left.
    if (std::printf ("{\"frames\": %lld, \"latency\": %d, \"peak\": %.9g, \"non_finite\": %d, \"muted\": %s}\n",
                     (long long) frames, latency, (double) peak, processor->getNonFiniteCount(),
                     processor->isMuted() ? "true" : "false") < 0 ||
        std::fflush (stdout) != 0 || std::ferror (stdout) != 0)
    {
        std::fputs ("cannot write standard output\n", stderr);
        return outputFailureExitCode;
    }

    return 0;
}
