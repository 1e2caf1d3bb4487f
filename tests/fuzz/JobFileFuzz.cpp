// Fuzz target: a job file run through keldra_render's runner. The length and the output
// path are bounded so that every input finishes quickly; every other key is the input's.
#include "BoundedInput.h"
#include "runRenderJob.h"

#include <juce_events/juce_events.h>

#include <cstddef>
#include <cstdint>

namespace
{
    constexpr double maxFuzzFrames = 256.0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static juce::ScopedJuceInitialiser_GUI* initialiser = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (initialiser);

    static const auto folder =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("keldra-job-fuzz");
    folder.createDirectory();

    // The harness parses only what the runner would parse: deeper text goes to it unchanged.
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);
    auto job = parseBoundedJson (text);

    if (auto* object = job.getDynamicObject())
    {
        const double frames = object->getProperty ("frames");
        object->setProperty ("frames", juce::jlimit (-maxFuzzFrames, maxFuzzFrames, frames));
        object->setProperty ("out", folder.getChildFile ("out.wav").getFullPathName());
    }

    const auto jobFile = folder.getChildFile ("job.json");
    jobFile.replaceWithText (job.isVoid() ? juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size)
                                          : juce::JSON::toString (job));
    runRenderJob (jobFile);
    return 0;
}
