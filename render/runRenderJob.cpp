#include "runRenderJob.h"

#include <cstdio>

int runRenderJob (const juce::File& jobFile)
{
    const auto parsed = juce::JSON::parse (jobFile.loadFileAsString());

    if (! parsed.isObject())
    {
        std::fprintf (stderr, "not a JSON job: %s\n", jobFile.getFullPathName().toRawUTF8());
        return 2;
    }

    std::fprintf (stderr, "keldra_render: rendering jobs is not available in this build\n");
    return 2;
}
