#pragma once

#include <juce_core/juce_core.h>

/** The tool's own version, reported by --version and the serve ready line. */
constexpr const char* pelgrinVersion = "0.1.2";

constexpr const char* pelgrinUsage =
    "usage: pelgrin --version | pelgrin scan <plugin.vst3> | pelgrin render <job.json> | "
    "pelgrin serve <plugin.vst3> [--workers N]";

/** What the serve command runs with, after its options are read. */
struct ServeOptions
{
    int workers = 1;
    double rate = 48000.0;
    int block = 512;
};

/** Worker count that serve uses without --workers: half the logical processors, at most 8. */
int defaultServeWorkers (unsigned int logicalProcessors);

/** Reads serve's options from the third argument on (args excludes the program name). */
ServeOptions readServeOptions (const juce::StringArray& args, unsigned int logicalProcessors);

/** Number of instances render creates for a job file's workers value and job count. */
int renderInstanceCount (int requestedWorkers, int numJobs);

/** The --version record. */
juce::var versionRecord();

/** Ends the program through fail when a rate or block size cannot drive a plug-in. */
void checkRateAndBlock (double rate, int block);
