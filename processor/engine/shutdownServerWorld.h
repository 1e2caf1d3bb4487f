#pragma once

struct World;

/** Ends one world of the in-process server and frees everything it owns: stops the
    server's asynchronous I/O thread, stops the driver, frees every node, deletes the
    driver (joining the non-real-time thread) and the world's memory. With
    @p unloadPlugins it then also stops the disk worker, deletes the desktop mouse
    listener and unloads every plug-in file; after that no world can be booted again in
    this process. A null world only gets the process-wide steps.
*/
void shutdownServerWorld (World* world, bool unloadPlugins);

/** True once a teardown has unloaded the plug-in files: unit definitions whose code is
    gone are still registered, so no world may run again in this process.
*/
bool werePluginsUnloaded() noexcept;
