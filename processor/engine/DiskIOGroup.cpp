// The server's disk unit generators, compiled here rather than in the server library so
// that the teardown can reach their disk worker, which the group keeps file-local.
#define unload DiskIO_unload
#include "server/plugins/DiskIO_UGens.cpp"
#undef unload

#include "DiskIOGroup.h"

void stopDiskIOWorker()
{
    delete gDiskIO;
    gDiskIO = nullptr;
}
