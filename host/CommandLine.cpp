/*
 * Reads and checks command-line settings: the worker and instance counts, serve's options, the
 * sample rate and block size, and the record that --version prints. Counts are clamped into fixed
 * ranges rather than refused, while checkRateAndBlock ends the program through fail.
 */
#include "CommandLine.h"

#include "Output.h"

#include <algorithm>

namespace
{
    constexpr int maxInstances = 16;
    constexpr int maxDefaultServeWorkers = 8;
    constexpr int minServeBlock = 64;
    constexpr int maxServeBlock = 4096;
    // The WAV header holds the sample rate as an unsigned 32-bit number.
    constexpr double maxRate = 4294967295.0;
    // Every instance holds buffers of this many samples per channel.
    constexpr int maxBlock = 1048576;
} // namespace

int defaultServeWorkers (unsigned int logicalProcessors)
{
    // Zero or one processor gives one worker; otherwise half of them, at most 8: 12 processors
    // give 6, and 32 give 8.
    if (logicalProcessors <= 1)
        return 1;

    return (int) std::min (logicalProcessors / 2, (unsigned int) maxDefaultServeWorkers);
}

ServeOptions readServeOptions (const juce::StringArray& args, unsigned int logicalProcessors)
{
    ServeOptions options;
    options.workers = defaultServeWorkers (logicalProcessors);

    // An option counts only when a value follows it; that value is consumed with it.
    for (int i = 2; i + 1 < args.size(); ++i)
    {
        const auto& word = args[i];
        const auto& value = args[i + 1];

        // Values out of range are clamped: --workers 40 gives 16, and a value that is no number
        // reads as 0 and so gives 1.
        if (word == "--workers")
            options.workers = juce::jlimit (1, maxInstances, value.getIntValue());
        else if (word == "--rate")
            options.rate = value.getDoubleValue();
        else if (word == "--block")
            options.block = juce::jlimit (minServeBlock, maxServeBlock, value.getIntValue());
        else
            continue;

        // A known option skips its value too, so "--workers --rate" reads "--rate" as the worker
        // count and gives 1.
        ++i;
    }

    return options;
}

int renderInstanceCount (int requestedWorkers, int numJobs)
{
    if (requestedWorkers < 1)
        return 1;

    // Never more instances than jobs or 16, but at least 1: 8 workers with 3 jobs give 3, and with
    // 0 jobs give 1.
    return std::min (requestedWorkers, std::max (1, std::min (numJobs, maxInstances)));
}

juce::var versionRecord()
{
    // The returned var takes over the DynamicObject and keeps it alive by its reference count.
    auto* record = new juce::DynamicObject();
    record->setProperty ("name", "pelgrin");
    record->setProperty ("version", pelgrinVersion);
    record->setProperty ("juce", juce::SystemStats::getJUCEVersion());
    record->setProperty ("os", juce::SystemStats::getOperatingSystemName());
    return record;
}

void checkRateAndBlock (double rate, int block)
{
    // NaN fails this test too.
    if (! (rate > 0.0 && rate <= maxRate))
        fail ("the sample rate must be above 0 and at most " + juce::String ((juce::int64) maxRate) + ", not " +
              juce::String (rate));

    if (block < 1)
        fail ("the block size must be at least 1, not " + juce::String (block));

    if (block > maxBlock)
        fail ("the block size must be at most " + juce::String (maxBlock) + ", not " + juce::String (block));
}
