#include "RenderJob.h"

#include "FileFromText.h"
#include "JsonFields.h"
#include "MessageThreadCalls.h"
#include "Output.h"
#include "WriteWav.h"

#include "BoundedInput.h"

#include <algorithm>
#include <limits>

namespace
{
    constexpr int midiChannel = 1;
    constexpr int defaultVelocity = 100;
    constexpr int intMin = std::numeric_limits<int>::min();
    constexpr int intMax = std::numeric_limits<int>::max();
    constexpr double finiteLimit = 1.0e30;

    // A state is read whole into memory, and an endless file would never end.
    constexpr juce::int64 maxStateBytes = 256 * 1024 * 1024;

    /** Refuses, through fail, a job whose keys have the wrong type or numbers that do not fit,
        before anything of the job is done. */
    void checkJob (const juce::var& job)
    {
        JsonFields fields (job);
        const double frames = fields.number ("frames", 0.0, -1.0e300, 1.0e300, "must be a finite number");

        if (fields.problem.isEmpty() && frames < 0.0)
            fail ("frames must not be negative: " + JsonFields::show (job["frames"]));

        fields.integer ("frames", 0, 0, intMax, "must be at most " + juce::String (intMax));
        fields.integer ("trim", 0, intMin, intMax);
        fields.text ("state");
        fields.text ("out");
        fields.text ("save_state");

        if (const auto* notes = job["notes"].getArray())
        {
            for (int i = 0; i < notes->size() && fields.problem.isEmpty(); ++i)
            {
                JsonFields note ((*notes)[i], "notes[" + juce::String (i) + "].");

                for (const char* key : { "key", "vel", "at", "off" })
                    note.integer (key, 0, intMin, intMax);

                fields.problem = note.problem;
            }
        }

        if (const auto* params = job["params"].getArray())
        {
            for (int i = 0; i < params->size() && fields.problem.isEmpty(); ++i)
            {
                JsonFields param ((*params)[i], "params[" + juce::String (i) + "].");
                param.integer ("index", 0, intMin, intMax);
                param.integer ("at", 0, intMin, intMax);
                param.number ("value", 0.0, -finiteLimit, finiteLimit, "must be a finite number");
                fields.problem = param.problem;
            }
        }

        if (fields.problem.isNotEmpty())
            fail (fields.problem);
    }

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

    /** Restores the state, applies the immediate parameters and resets; collects the timed
        parameters in job order. Runs on the message thread, where VST3 wants state changes and
        (de)activation, while the job's worker waits. */
    std::vector<ParamEvent> restoreAndApply (juce::AudioPluginInstance& instance, const juce::MemoryBlock& state,
                                             const juce::var& job)
    {
        std::vector<ParamEvent> timed;
        const auto& parameters = instance.getParameters();
        instance.setStateInformation (state.getData(), (int) state.getSize());

        if (const auto* params = job["params"].getArray())
        {
            for (const auto& param : *params)
            {
                const int index = param.getProperty ("index", 0);

                if (index < 0 || index >= parameters.size())
                    fail ("no parameter " + juce::String (index));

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
} // namespace

juce::var renderJob (juce::AudioPluginInstance& instance, const juce::MemoryBlock& initialState, const juce::var& job,
                     double sampleRate, int blockSize, std::mutex& batchMutex)
{
    const auto startMs = juce::Time::getMillisecondCounterHiRes();
    checkJob (job);
    checkOutputPath (job["out"].toString());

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

    auto output = makeBuffer (2, frames);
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

        for (; nextMidi < midiEvents.size() && midiEvents[nextMidi].sample < end; ++nextMidi)
            midi.addEvent (midiEvents[nextMidi].message, std::max (0, midiEvents[nextMidi].sample - start));

        work.setSize (workChannels, n, false, false, true);
        work.clear();
        instance.processBlock (work, midi);

        for (int channel = 0; channel < 2; ++channel)
            output.copyFrom (channel, start, work, channel, 0, n);
    }

    writeWav (job["out"].toString(), output, sampleRate, trim);

    if (job.hasProperty ("save_state"))
    {
        juce::MemoryBlock saved;
        {
            const std::lock_guard<std::mutex> lock (batchMutex);
            MessageThreadCalls::call ([&] { instance.getStateInformation (saved); });
        }

        const auto text = job["save_state"].toString();

        if (! fileFromText (text).replaceWithData (saved.getData(), saved.getSize()))
            fail ("cannot write state: " + text);
    }

    auto* result = new juce::DynamicObject();
    result->setProperty ("out", job["out"]);
    result->setProperty ("ms", juce::Time::getMillisecondCounterHiRes() - startMs);

    if (trim > 0)
        result->setProperty ("trimmed", trim);

    return result;
}
