#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <mutex>
#include <thread>

/** Makes what has been written to a file durable on a thread of its own while the writer goes
    on, so that the writer's closing flush has only what came after the last sync left to wait
    for (the journal's commit of the file's blocks included). Each request runs one fdatasync
    on a descriptor of its own; requests made while one runs are merged into the next.

    It only moves work out of the closing flush: that flush still decides durability, and it
    still reports a late write error, since the system reports one to every descriptor that
    was open on the file when it happened. Does nothing where the system has no fdatasync.
*/
class BackgroundFileSync
{
public:
    /** Opens the file for writing (nothing is written through it); the thread starts at the
        first request. */
    explicit BackgroundFileSync (const juce::File& file);

    /** Waits for a sync under way, then closes the descriptor. */
    ~BackgroundFileSync();

    /** Asks for a sync of everything written so far, without waiting for it. */
    void request() noexcept;

private:
    int handle = -1;
    std::mutex mutex;
    std::condition_variable wake;
    bool requested = false, stopping = false, failedToStart = false;
    std::thread thread;

    void run();

    JUCE_DECLARE_NON_COPYABLE (BackgroundFileSync)
};
