// The server's disk unit generators, compiled here rather than in the server library so
// that the teardown can reach their disk worker, which the group keeps file-local.
#define unload DiskIO_unload
#include "server/plugins/DiskIO_UGens.cpp"
#undef unload

#include "DiskIOGroup.h"

void finishDiskIOOfWorld (World* world)
{
    if (gDiskIO == nullptr || ! gDiskIO->mRunning.load())
        return;

    // The worker takes one request a wake-up and looks at its running flag after each: the
    // join waits out the one it holds. Its queue then has no reader but this thread.
    gDiskIO->mRunning.store (false);
    gDiskIO->mDiskFifoHasData.Signal();
    gDiskIO->mThread.join();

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
    delete gDiskIO;
    gDiskIO = nullptr;
}
