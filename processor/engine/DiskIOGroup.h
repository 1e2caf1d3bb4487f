#pragma once

struct InterfaceTable;
struct World;

/** Load entry of the server's disk unit-generator group; starts its disk worker thread. */
void DiskIO_Load (InterfaceTable* table);

/** Waits until the disk worker has finished the request it performs, and takes every
    request still queued off its queue before @p world is freed: a request holds its world
    and locks it. The world's reads are dropped, its writes (a DiskOut's last samples) and
    other worlds' requests performed on the calling thread. Call it once no unit of the
    world can queue more (its nodes are gone) and before its buffers and locks go.
*/
void finishDiskIOOfWorld (World* world);

/** Stops and deletes the disk worker that DiskIO_Load started. */
void stopDiskIOWorker();
