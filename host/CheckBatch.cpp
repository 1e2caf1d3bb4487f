#include "CheckBatch.h"

#include "AtomicOutputFile.h"
#include "BoundedInput.h"
#include "FileFromText.h"
#include "JobWavFile.h"
#include "JsonFields.h"
#include "Output.h"
#include "SameFile.h"
#include "withNumberText.h"

#include <limits>
#include <map>

namespace
{
    constexpr int intMin = std::numeric_limits<int>::min();
    constexpr int intMax = std::numeric_limits<int>::max();
    constexpr double finiteLimit = 1.0e30;

    /** Refuses, through fail, a job whose keys have the wrong type or numbers that do not fit. */
    void checkFields (const juce::var& job, int index, const juce::String& source)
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

        // notes and params of another type than an array are ignored, like their keys.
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
            fail (withNumberText (fields.problem, source, "jobs[" + juce::String (index) + "]."));
    }

    /** One file a job writes. */
    struct WrittenFile
    {
        int job;
        juce::String text;
        juce::String failure; // the message's start when it cannot be written
    };

    void checkOutputs (const juce::Array<juce::var>& jobs, const juce::File& batchFile)
    {
        // Inputs by identity, each with every job that reads it (-1 for the batch file).
        std::map<juce::String, std::vector<int>> inputs;

        if (const auto identity = fileIdentity (batchFile); identity.isNotEmpty())
            inputs[identity].push_back (-1);

        for (int i = 0; i < jobs.size(); ++i)
            if (jobs[i].hasProperty ("state"))
                if (const auto identity = fileIdentity (fileFromText (jobs[i]["state"].toString()));
                    identity.isNotEmpty())
                    inputs[identity].push_back (i);

        std::map<juce::String, WrittenFile> outputs;

        for (int i = 0; i < jobs.size(); ++i)
        {
            std::vector<WrittenFile> written{ { i, jobs[i]["out"].toString(),
                                                cannotWriteMessage (jobs[i]["out"].toString()) } };

            if (jobs[i].hasProperty ("save_state"))
                written.push_back (
                    { i, jobs[i]["save_state"].toString(), "cannot write state: " + jobs[i]["save_state"].toString() });

            for (size_t w = 0; w < written.size(); ++w)
            {
                const auto& output = written[w];
                const auto identity = fileIdentity (fileFromText (output.text));

                // A job reads its state before it renders, so its save_state may replace it; but
                // not a state that another job reads too, which would then read either file
                // depending on which job ran first.
                if (const auto input = inputs.find (identity); input != inputs.end())
                    for (const int reader : input->second)
                        if (! (w == 1 && reader == i))
                            fail (output.failure + ": it is " +
                                  (reader < 0 ? juce::String ("the batch file")
                                              : "the state of job " + juce::String (reader)));

                const auto [earlier, added] = outputs.emplace (identity, output);

                if (! added)
                    fail (earlier->second.job == i
                              ? "job " + juce::String (i) + " writes " + output.text + " as both out and save_state"
                              : "jobs " + juce::String (earlier->second.job) + " and " + juce::String (i) +
                                    " both write " + output.text);
            }
        }
    }
} // namespace

void checkBatch (const juce::Array<juce::var>& jobs, const juce::File& batchFile, const juce::String& source)
{
    for (int i = 0; i < jobs.size(); ++i)
    {
        const auto& job = jobs[i];
        checkFields (job, i, source);
        checkOutputPath (job["out"].toString());

        if (job.hasProperty ("save_state") && ! canBeWritten (fileFromText (job["save_state"].toString())))
            fail ("cannot write state: " + job["save_state"].toString());

        // A state that cannot be read would end the batch only when its job starts, after the
        // jobs before it are written.
        if (job.hasProperty ("state"))
            if (const auto state = fileFromText (job["state"].toString());
                fileKindOf (state) != FileKind::regular || ! state.hasReadAccess())
                fail ("cannot read state: " + job["state"].toString());
    }

    checkOutputs (jobs, batchFile);
}

void checkParameterIndices (const juce::Array<juce::var>& jobs, int numParameters)
{
    for (const auto& job : jobs)
    {
        if (const auto* params = job["params"].getArray())
        {
            for (const auto& param : *params)
            {
                const int index = param.getProperty ("index", 0);

                if (index < 0 || index >= numParameters)
                    fail ("no parameter " + juce::String (index));
            }
        }
    }
}
