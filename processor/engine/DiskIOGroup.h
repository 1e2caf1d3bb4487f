#pragma once

struct InterfaceTable;

/** Load entry of the server's disk unit-generator group; starts its disk worker thread. */
void DiskIO_Load (InterfaceTable* table);

/** Stops and deletes the disk worker that DiskIO_Load started. */
void stopDiskIOWorker();
