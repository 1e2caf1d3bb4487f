#pragma once

#include <juce_core/juce_core.h>

class SuperLogger;
struct World;

/** The processor's way into the running server: its world, its logger and its lock. */
struct ServerHandle
{
    ServerHandle (SuperLogger* loggerToUse, juce::CriticalSection& serverLockToUse) noexcept
        : logger (loggerToUse), lock (serverLockToUse)
    {
    }

    /** The owning processor's logger. */
    SuperLogger* logger;

    /** The running world; null while none exists. */
    World* world = nullptr;

    /** The processor's recursive server lock. */
    juce::CriticalSection& lock;

    JUCE_DECLARE_NON_COPYABLE (ServerHandle)
};
