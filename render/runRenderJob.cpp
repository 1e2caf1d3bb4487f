#include "runRenderJob.h"

#include <cstdio>

int runRenderJob (const juce::File& jobFile)
{
    const auto parsed = juce::JSON::parse (jobFile.loadFileAsString());

    if (! parsed.isObject())
    {
        std::fprintf (stderr, "keldra_render: %s is not a JSON job\n", jobFile.getFullPathName().toRawUTF8());
        return 2;
    }

    std::fprintf (stderr, "keldra_render: rendering jobs is not available in this build\n");
    return 2;
}
