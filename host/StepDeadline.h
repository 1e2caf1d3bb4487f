#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <mutex>
#include <thread>

/** While alive, ends pelgrin with "pelgrin: <message>" and exit code 1 when it is not gone
    within the load deadline (KELDRA_LOAD_TIMEOUT): a plug-in that never returns from
    preparing, restoring a state or releasing would hold pelgrin for ever. The message says
    what did not end, "within N s" is added. */
class StepDeadline
{
public:
    explicit StepDeadline (const juce::String& message);
    ~StepDeadline();

    /** For the rest of the process's life: unloading the plug-in (its terminate and module
        exit code, run by destructors and JUCE's shutdown) must end within the load deadline,
        or pelgrin ends with "pelgrin: <message> within N s" and exit code 1. Call it after
        every result has been written and flushed: nothing is left to lose then, and the end
        touches no object that static destructors may be taking apart. */
    static void forTheEnd (const juce::String& message);

private:
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread watchdog;

    JUCE_DECLARE_NON_COPYABLE (StepDeadline)
};
