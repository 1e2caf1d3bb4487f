#include "RenderJob.h"

#include "AddMidiInOrder.h"
#include "FileFromText.h"
#include "JobWavFile.h"
#include "JobOnThisThread.h"
#include "MessageThreadCalls.h"
#include "StepDeadline.h"
#include "Output.h"

#include "AtomicOutputFile.h"
#include "BoundedInput.h"

#include <algorithm>

namespace
{
    constexpr int midiChannel = 1;
    constexpr int defaultVelocity = 100;
    constexpr size_t stateStreamBufferSize = 32768;

    // A state is read whole into memory, and an endless file would never end.
    constexpr juce::int64 maxStateBytes = 256 * 1024 * 1024;

    juce::MemoryBlock readStateBytes (const juce::var& job, const juce::MemoryBlock& initialState)
    {
        if (! job.hasProperty ("state"))
            return initialState;

        const auto text = job["state"].toString();
        const auto file = fileFromText (text);
        juce::MemoryBlock bytes;

        // An existing empty file is a valid, empty state; a pipe, a device or a file above
        // the limit is not read at all.
        if (readRegularFile (file, maxStateBytes, bytes) != ReadResult::ok)
            fail ("cannot read state: " + text);

        return bytes;
    }

    /** Restores the state, applies the immediate parameters (their indices checked with the
        batch) and resets; collects the timed parameters in job order. Runs on the message
        thread, where VST3 wants state changes and (de)activation, while the job's worker waits. */
    std::vector<ParamEvent> restoreAndApply (juce::AudioPluginInstance& instance, const juce::MemoryBlock& state,
                                             const juce::var& job)
    {
        std::vector<ParamEvent> timed;
        const auto& parameters = instance.getParameters();
        // The state and the reset run the plug-in's setState and setActive.
        const StepDeadline restoring ("the plug-in did not restore the state of job " +
                                      juce::String (JobOnThisThread::current()));
        instance.setStateInformation (state.getData(), (int) state.getSize());

        if (const auto* params = job["params"].getArray())
        {
            for (const auto& param : *params)
            {
                const int index = param.getProperty ("index", 0);
                const auto value = (float) (double) param.getProperty ("value", 0.0);

                if (param.hasProperty ("at"))
                    timed.push_back ({ (int) param["at"], index, value });
                else
                    parameters[index]->setValueNotifyingHost (value);
            }
        }

        instance.reset();
        return timed;
    }

    std::vector<MidiEvent> collectMidi (const juce::var& job)
    {
        std::vector<MidiEvent> events;

        if (const auto* notes = job["notes"].getArray())
        {
            for (const auto& note : *notes)
            {
                const int key = note.getProperty ("key", 0);
                const int velocity = juce::jlimit (1, 127, (int) note.getProperty ("vel", defaultVelocity));
                const int on = note.getProperty ("at", 0);
                const int off = note.getProperty ("off", 0);
                events.push_back ({ on, juce::MidiMessage::noteOn (midiChannel, key, (juce::uint8) velocity) });
                events.push_back ({ off, juce::MidiMessage::noteOff (midiChannel, key) });
            }
        }

        // At one sample, releases go first, so a note ending where the next one starts does not
        // cut the new one.
        std::stable_sort (events.begin(), events.end(),
                          [] (const MidiEvent& a, const MidiEvent& b)
                          {
                              const auto rank = [] (const MidiEvent& e) { return e.message.isNoteOff() ? 0 : 1; };
                              return a.sample < b.sample || (a.sample == b.sample && rank (a) < rank (b));
                          });

        return events;
    }

    juce::AudioBuffer<float> makeBuffer (int channels, int samples)
    {
        try
        {
            juce::AudioBuffer<float> buffer (channels, samples);
            buffer.clear();
            return buffer;
        }
        catch (const std::bad_alloc&)
        {
            fail ("not enough memory for " + juce::String (samples) + " frames");
        }
    }

    void saveState (const juce::String& text, const juce::MemoryBlock& state)
    {
        // Beside its target and renamed over it, like the WAV file: a failure anywhere in the
        // batch leaves no partial state and no temporary file.
        AtomicOutputFile file (fileFromText (text), stateStreamBufferSize);

        if (! file.isOpen() || ! file.getStream()->write (state.getData(), state.getSize()) || ! file.commit())
            fail ("cannot write state: " + text);
    }
} // namespace

juce::var renderJob (juce::AudioPluginInstance& instance, const juce::MemoryBlock& initialState, const juce::var& job,
                     double sampleRate, int blockSize, std::mutex& batchMutex)
{
    const auto startMs = juce::Time::getMillisecondCounterHiRes();
    const auto state = readStateBytes (job, initialState);
    std::vector<ParamEvent> timedParams;
    {
        const std::lock_guard<std::mutex> lock (batchMutex);
        MessageThreadCalls::call ([&] { timedParams = restoreAndApply (instance, state, job); });
    }

    std::stable_sort (timedParams.begin(), timedParams.end(),
                      [] (const ParamEvent& a, const ParamEvent& b) { return a.at < b.at; });

    const int frames = job.getProperty ("frames", 0);
    const int trim = job.getProperty ("trim", 0);

    // Written block by block: the job holds its blocks, never its whole output.
    JobWavFile wav (job["out"].toString(), sampleRate, frames, trim);
    const auto workChannels = std::max (2, instance.getTotalNumOutputChannels());
    auto work = makeBuffer (workChannels, blockSize);
    const auto midiEvents = collectMidi (job);
    const auto& parameters = instance.getParameters();
    juce::MidiBuffer midi;
    size_t nextParam = 0;
    size_t nextMidi = 0;

    // start + n stays within frames, which fits in an int.
    for (int start = 0; start < frames; start += std::min (blockSize, frames - start))
    {
        midi.clear();
        const int n = std::min (frames - start, blockSize);
        const int end = start + n;

        // Timed changes take effect at the start of the block holding their sample.
        for (; nextParam < timedParams.size() && timedParams[nextParam].at < end; ++nextParam)
            parameters[timedParams[nextParam].index]->setValueNotifyingHost (timedParams[nextParam].value);

        // The events are sorted, so each goes at the end: a block of many events at one sample
        // costs as many steps, not their square.
        for (; nextMidi < midiEvents.size() && midiEvents[nextMidi].sample < end; ++nextMidi)
            addMidiInOrder (midi, midiEvents[nextMidi].message, std::max (0, midiEvents[nextMidi].sample - start));

        work.setSize (workChannels, n, false, false, true);
        work.clear();
        instance.processBlock (work, midi);
        wav.write (work, start, n);
    }

    wav.finish();

    if (job.hasProperty ("save_state"))
    {
        juce::MemoryBlock saved;
        {
            const std::lock_guard<std::mutex> lock (batchMutex);
            MessageThreadCalls::call ([&] { instance.getStateInformation (saved); });
        }

        saveState (job["save_state"].toString(), saved);
    }

    auto* result = new juce::DynamicObject();
    result->setProperty ("out", job["out"]);
    result->setProperty ("ms", juce::Time::getMillisecondCounterHiRes() - startMs);

    if (trim > 0)
        result->setProperty ("trimmed", trim);

    return result;
}
