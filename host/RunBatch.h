#pragma once

#include "PluginLoader.h"

#include <atomic>
#include <mutex>

/** What one worker thread of a batch is given; made by runBatch, deleted by the thread. */
struct WorkerContext
{
    int workerIndex;           // also the index of the instance it uses
    std::atomic<int>& nextJob; // next job index to hand out
    const int& jobCount;
    std::vector<juce::var>& results; // one slot per job, made before any thread starts
    WorkerInstances& instances;
    const juce::MemoryBlock& initialState;
    const juce::Array<juce::var>& jobs;
    const double& sampleRate;
    const int& blockSize;
    std::mutex& batchMutex;
    std::atomic<int>& finishedWorkers; // lets the message thread stop waiting
};

/** Body of one worker thread: renders jobs taken from nextJob on its own instance until none
    is left, then deletes its context. */
void workerLoop (WorkerContext* context);

/** Renders a batch that passed checkBatch on the prepared instances and returns the results
    in job order; a parameter the plug-in does not have ends the program before any job
    renders. Uses one
    worker thread per instance in use when more than one can be used, otherwise renders on
    the calling thread, which must be the message thread. */
juce::Array<juce::var> runBatch (WorkerInstances& instances, const juce::MemoryBlock& initialState,
                                 const juce::Array<juce::var>& jobs, double sampleRate, int blockSize);
