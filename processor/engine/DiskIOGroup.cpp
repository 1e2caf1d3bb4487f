// The server's disk unit generators, compiled here rather than in the server library so
// that the teardown can reach their disk worker, which the group keeps file-local.
#define unload DiskIO_unload
#include "server/plugins/DiskIO_UGens.cpp"
#undef unload

#include "DiskIOGroup.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
    /** Ends the worker after the request it performs. It takes one request a wake-up and
        looks at its running flag after each; a wake that lands between that look and its
        wait is lost, and a join after one wake would never return. So it is woken until
        it has ended, as the driver ends the non-real-time thread.
    */
    void stopWorker (DiskIOThread& io)
    {
        io.mRunning.store (false);
        std::atomic<bool> ended{ false };
        std::thread waker (
            [&io, &ended]
            {
                while (! ended.load (std::memory_order_acquire))
                {
                    io.mDiskFifoHasData.Signal();
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
                }
            });

        io.mThread.join();
        ended.store (true, std::memory_order_release);
        waker.join();
    }
} // namespace

void finishDiskIOOfWorld (World* world)
{
    if (gDiskIO == nullptr || ! gDiskIO->mRunning.load())
        return;

    // The join waits out the request the worker holds; its queue then has no reader but
    // this thread. The wakes it did not use only make the next worker look at an empty
    // queue once each.
    stopWorker (*gDiskIO);

    // The world still has its buffers and locks here: what a DiskOut wrote last still reaches
    // its file, while reads for a world that ends are dropped.
    DiskIOMsg request;

    while (gDiskIO->mDiskFifo.pop (request))
        if (request.mWorld != world || request.mCommand == kDiskCmd_Write)
            request.Perform();

    gDiskIO->launchThread();
}

void stopDiskIOWorker()
{
    // Its own destructor would wake it once and join.
    if (gDiskIO != nullptr && gDiskIO->mRunning.load())
        stopWorker (*gDiskIO);

    delete gDiskIO;
    gDiskIO = nullptr;
}
