// keldra_render: renders one JSON job through the processor, or lists the known units.
#include "StopSignals.h"
#include "listUnits.h"
#include "runRenderJob.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstring>
#include <new>

int main (int argc, char* argv[])
{
    // Before any thread exists: a stop signal removes the output's temporary file and leaves
    // what was at the target as it was; the log lines written so far are kept.
    stopCleanlyOnSignals ([] (const char* signalName, int exitCode)
                          { removeTemporariesAndReportStop ("", signalName, exitCode); });

    // Makes this thread JUCE's message thread; no message loop is ever run.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    if (argc != 2)
    {
        std::fputs ("usage: keldra_render <job.json> | --units\n", stderr);
        return 2;
    }

    if (std::strcmp (argv[1], "--units") == 0)
        return listUnits();

    try
    {
        return runRenderJob (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1])));
    }
    catch (const std::bad_alloc&)
    {
        // Whatever the job asked for did not fit; the output's temporary file is gone with the
        // runner's stack, and what was at the target is untouched.
        std::fputs ("out of memory\n", stderr);
        return 2;
    }
}
