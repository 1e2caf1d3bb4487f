/*
 * Reads a render job's JSON object into a RenderJob through JsonFields, which checks each key's
 * type and range and keeps the problem it finds in its problem text. The top-level keys are read
 * first, and any problem with them is returned before a single event is read. Each note then
 * yields a note-on and a note-off and each parameter one event, and all of them are sorted by
 * sample and kind.
 */
#include "RenderJob.h"

#include "JsonFields.h"

#include <algorithm>
#include <cmath>

namespace
{
    // 2^53 as a double, so every position in range converts to int64_t exactly; fractional
    // positions are truncated toward zero.
    constexpr double maxPosition = (double) RenderJob::maxSamplePosition;
    // The int32_t bounds, so the casts of key and index always fit; 60.9 becomes key 60.
    constexpr double intMin = -2147483648.0;
    constexpr double intMax = 2147483647.0;
    // Refusing anything beyond ±1e30 keeps the float casts of vel, value and bpm within float
    // range.
    constexpr double finiteLimit = 1.0e30;
    const juce::String finiteRule{ "must be a finite number" };

    // The server runs at the rate in single precision, truncated to whole hertz, and the WAV
    // header holds it and its bytes per second (eight a stereo frame) as signed 32-bit
    // numbers: all must hold at least 1 Hz.
    constexpr double maxServerRate = 268435440.0; // the largest float whose eightfold is below 2^31
    const juce::String rateRule{ "must be from 1 to 268435440 Hz" };

    // Checks the rate as the server will hold it: 0.5 Hz passes number()'s range of 0 to 268435440
    // but is below 1 as a float, so it is refused with rateRule.
    bool isRunnableRate (double rate)
    {
        const auto single = (float) rate;
        return single >= 1.0f && (double) single <= maxServerRate;
    }

    // A relative path is taken from the working directory; an absolute one stays as it is.
    juce::File pathOf (const juce::String& text)
    {
        return juce::File::getCurrentWorkingDirectory().getChildFile (text);
    }

    juce::String readEvents (const juce::var& json, const juce::String& text, std::vector<RenderEvent>& events)
    {
        if (const auto* notes = json["notes"].getArray())
        {
            for (int i = 0; i < notes->size(); ++i)
            {
                JsonFields note ((*notes)[i], "notes[" + juce::String (i) + "].", text);
                const auto at = (int64_t) note.number ("at", 0.0, -maxPosition, maxPosition);
                const auto key = (int32_t) note.number ("key", 0.0, intMin, intMax);
                const auto vel = (float) note.number ("vel", 0.0, -finiteLimit, finiteLimit, finiteRule);
                const auto off = (int64_t) note.number ("off", 0.0, -maxPosition, maxPosition);

                // Returns at the first bad entry; the events pushed before it stay in the vector,
                // unsorted.
                if (note.problem.isNotEmpty())
                    return note.problem;

                events.push_back ({ at, RenderEvent::noteOn, key, vel });
                events.push_back ({ off, RenderEvent::noteOff, key, 0.0f });
            }
        }

        if (const auto* params = json["params"].getArray())
        {
            for (int i = 0; i < params->size(); ++i)
            {
                JsonFields param ((*params)[i], "params[" + juce::String (i) + "].", text);
                const auto at = (int64_t) param.number ("at", 0.0, -maxPosition, maxPosition);
                const auto index = (int32_t) param.number ("index", 0.0, intMin, intMax);
                const auto value = (float) param.number ("value", 0.0, -finiteLimit, finiteLimit, finiteRule);

                if (param.problem.isNotEmpty())
                    return param.problem;

                events.push_back ({ at, RenderEvent::parameter, index, value });
            }
        }

        // Stable, so events of one sample and kind keep their file order: two parameter changes at
        // sample 100 apply in the order they were written.
        std::stable_sort (events.begin(), events.end(),
                          [] (const RenderEvent& a, const RenderEvent& b)
                          { return a.at != b.at ? a.at < b.at : a.kind < b.kind; });

        return {};
    }
} // namespace

juce::String readRenderJob (const juce::var& json, const juce::String& text, RenderJob& job)
{
    JsonFields fields (json, {}, text);
    job.rate = fields.number ("rate", 48000.0, 0.0, maxServerRate, rateRule);

    if (! isRunnableRate (job.rate))
        fields.refuse ("rate", rateRule);

    // Truncated toward zero after the range check, so 1.9 gives a block of 1.
    job.block = (int) fields.number ("block", 512.0, 1.0, (double) RenderJob::maxBlock);

    // Truncated toward zero, so anything below maxFrames + 1 fits. The default, four seconds
    // at the largest rate, is below maxFrames.
    static_assert (4.0 * maxServerRate <= (double) RenderJob::maxFrames);
    // nextafter gives the largest double below 2147483648, so 2147483647.9 still truncates to
    // maxFrames. The default follows the rate just read: 48000 Hz gives 192000 frames.
    job.frames = (int64_t) fields.number ("frames", 4.0 * job.rate, 0.0,
                                          std::nextafter ((double) RenderJob::maxFrames + 1.0, 0.0),
                                          "must be from 0 to " + juce::String (RenderJob::maxFrames));

    job.transportFrom = (int64_t) fields.number ("transport_from", 0.0, -maxPosition, maxPosition);
    // Any order other than "state-first" makes it false.
    job.stateFirst = fields.text ("order", "state-first") == "state-first";
    job.statePath = fields.text ("state");
    job.bpm = fields.number ("bpm", 120.0, -finiteLimit, finiteLimit, finiteRule);

    if (fields.has ("input"))
        job.input = pathOf (fields.text ("input"));

    if (fields.has ("sidechain"))
        job.sidechain = pathOf (fields.text ("sidechain"));

    const auto out = fields.text ("out", "out.wav");
    // An empty "out" leaves a default juce::File with no path.
    job.out = out.isEmpty() ? juce::File() : pathOf (out);

    if (fields.problem.isNotEmpty())
        return fields.problem;

    return readEvents (json, text, job.events);
}
