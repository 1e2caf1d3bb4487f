#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <mutex>
#include <thread>

/** While alive, turns what a plug-in's loading may do to the process into a failure with exit
    code 1 ("could not load <path>: " and the reason): a crash (a memory fault, also a stack
    overflow, an illegal instruction, an arithmetic fault, abort: "the plug-in crashed while
    it was loaded", see CrashGuard), a call of exit ("the plug-in ended the process while it
    was loaded", see ExitGuard) and a load that does not end within the load deadline ("it
    did not load within N s"). Loading runs the plug-in's own code, and JUCE 7.0.5 itself
    dereferences a null edit controller when it cleans up an instance whose controller could
    not be made. Only one guard may be alive at a time; it is meant for loading on the
    message thread. */
class LoadCrashGuard
{
public:
    explicit LoadCrashGuard (const juce::String& path);
    ~LoadCrashGuard();

    /** The load deadline in seconds: KELDRA_LOAD_TIMEOUT when set (a whole number from 1 to
        86400), else 120. Ends the program through fail for a value it cannot use. */
    static int loadTimeoutSeconds();

private:
    std::mutex mutex;
    std::condition_variable loaded;
    bool done = false;
    std::thread watchdog;

    JUCE_DECLARE_NON_COPYABLE (LoadCrashGuard)
};
