#include "MessageThreadCalls.h"

#include "JobOnThisThread.h"

#include <juce_events/juce_events.h>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace
{
    struct PendingCall
    {
        const std::function<void()>* fn;
        int job; // of the worker that queued it, for what a crash or exit inside it reports
        bool done = false;
    };

    struct CallQueue
    {
        std::mutex mutex;
        std::condition_variable queued;   // a call was queued, or the waiting side should look again
        std::condition_variable finished; // a queued call has run
        std::deque<PendingCall*> calls;
    };

    // Never destroyed: workers that a plug-in's exit leaves running may still wait in it.
    CallQueue& callQueue()
    {
        static auto& queue = *new CallQueue;
        return queue;
    }
} // namespace

void MessageThreadCalls::call (const std::function<void()>& fn)
{
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        fn();
        return;
    }

    auto& queue = callQueue();
    PendingCall pending{ &fn, JobOnThisThread::current() };
    std::unique_lock<std::mutex> lock (queue.mutex);
    queue.calls.push_back (&pending);
    queue.queued.notify_all();
    queue.finished.wait (lock, [&] { return pending.done; });
}

void MessageThreadCalls::serviceUntil (const std::function<bool()>& isDone)
{
    auto& queue = callQueue();
    std::unique_lock<std::mutex> lock (queue.mutex);

    for (;;)
    {
        while (! queue.calls.empty())
        {
            auto* pending = queue.calls.front();
            queue.calls.pop_front();

            // The caller waits for this call, so it runs without the queue's lock: other
            // workers keep queuing meanwhile.
            lock.unlock();
            {
                const JobOnThisThread onBehalf (pending->job);
                (*pending->fn)();
            }
            lock.lock();

            pending->done = true;
            queue.finished.notify_all();
        }

        if (isDone())
            return;

        queue.queued.wait (lock);
    }
}

void MessageThreadCalls::wake()
{
    auto& queue = callQueue();
    std::lock_guard<std::mutex> lock (queue.mutex);
    queue.queued.notify_all();
}
