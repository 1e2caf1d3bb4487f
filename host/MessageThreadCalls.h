#pragma once

#include <functional>

/** Runs the plug-in calls that JUCE's VST3 hosting makes only on the message thread (state
    save and restore lock the message manager) on behalf of worker threads.

    While a batch runs, the message thread waits for its workers in serviceUntil and runs the
    calls they queue; pelgrin runs no JUCE message loop, so without this a worker restoring a
    state would wait for the message thread forever. */
class MessageThreadCalls
{
public:
    /** Runs fn on the message thread and returns when it has run: at once when called there,
        otherwise queued for serviceUntil. */
    static void call (const std::function<void()>& fn);

    /** On the message thread: runs queued calls until isDone() holds. isDone is checked at the
        start and whenever wake() is called. */
    static void serviceUntil (const std::function<bool()>& isDone);

    /** Makes serviceUntil check isDone again. */
    static void wake();
};
