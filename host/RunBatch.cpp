/*
 * Renders a batch's jobs and returns their results in job order. With more than one instance and
 * job, each worker thread takes job indices from a shared atomic counter and renders them on its
 * own instance, while the calling thread runs the workers' message-thread calls until every worker
 * has counted itself finished, then joins them. Otherwise the jobs render one after another on the
 * first instance. Results are stored by job index, so their order never depends on which thread
 * finished first.
 */
#include "RunBatch.h"

#include "CheckBatch.h"
#include "CrashGuard.h"
#include "JobOnThisThread.h"
#include "MessageThreadCalls.h"
#include "Output.h"
#include "RenderJob.h"

#include <system_error>
#include <thread>

void workerLoop (WorkerContext* context)
{
    // Worker i uses instance i alone, so no two threads render on one instance.
    auto& instance = *context->instances[(size_t) context->workerIndex];
    CrashGuard::prepareThisThread();

    try
    {
        for (;;)
        {
            // fetch_add hands each index to exactly one worker; an index at or past jobCount ends
            // this worker.
            const int idx = context->nextJob.fetch_add (1);

            if (idx >= context->jobCount)
                break;

            const auto job = context->jobs[idx];
            const JobOnThisThread rendering (idx);
            context->results[(size_t) idx] = renderJob (instance, context->initialState, job, context->sampleRate,
                                                        context->blockSize, context->batchMutex);
        }
    }
    catch (const std::bad_alloc&)
    {
        fail ("out of memory");
    }
    catch (const std::exception& error)
    {
        // Nothing may leave a thread's body; the whole program ends as for any job error.
        fail (juce::String ("unexpected error: ") + error.what());
    }

    // The context is this worker's to delete, and finishedWorkers lives in runBatch's frame, so
    // the reference is taken before the delete; the count then rises and wake makes serviceUntil
    // check it again instead of waiting on.
    auto& finished = context->finishedWorkers;
    delete context;
    ++finished;
    MessageThreadCalls::wake();
}

juce::Array<juce::var> runBatch (WorkerInstances& instances, const juce::MemoryBlock& initialState,
                                 const juce::Array<juce::var>& jobs, double sampleRate, int blockSize)
{
    checkParameterIndices (jobs, instances.front()->getParameters().size());
    const int jobCount = jobs.size();
    std::vector<juce::var> results ((size_t) jobCount);
    std::mutex batchMutex;
    // With 3 jobs and 8 instances, 3 threads start; with one job or one instance, the jobs run
    // here instead.
    const int threadCount = std::min (jobCount, (int) instances.size());

    if (threadCount > 1)
    {
        std::atomic<int> nextJob{ 0 };
        std::atomic<int> finishedWorkers{ 0 };
        std::vector<std::thread> threads;

        for (int i = 0; i < threadCount; ++i)
        {
            auto* context = new WorkerContext{ i,    nextJob,    jobCount,  results,    instances,      initialState,
                                               jobs, sampleRate, blockSize, batchMutex, finishedWorkers };

            try
            {
                threads.emplace_back (workerLoop, context);
            }
            catch (const std::system_error& error)
            {
                fail ("cannot start a worker thread: " + juce::String (error.what()));
            }
        }

        // While waiting, this thread runs the calls that workers may make only here.
        MessageThreadCalls::serviceUntil ([&] { return finishedWorkers.load() == threadCount; });

        // serviceUntil returns only after every worker has counted itself finished, so each join
        // waits only for its thread to leave workerLoop.
        for (auto& thread : threads)
            thread.join();
    }
    else
    {
        for (int i = 0; i < jobCount; ++i)
        {
            // The job index is set here too, for what a crash or exit inside the job reports.
            const JobOnThisThread rendering (i);
            results[(size_t) i] =
                renderJob (*instances.front(), initialState, jobs[i], sampleRate, blockSize, batchMutex);
        }
    }

    juce::Array<juce::var> ordered;

    for (auto& result : results)
        ordered.add (std::move (result));

    return ordered;
}
