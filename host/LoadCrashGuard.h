#pragma once

#include <juce_core/juce_core.h>

/** While alive, turns a crash (a memory fault, illegal instruction or arithmetic fault) into
    the failure "could not load <path>: the plug-in crashed while it was loaded" with exit
    code 1. Loading runs the plug-in's own code, and JUCE 7.0.5 itself dereferences a null
    edit controller when it cleans up an instance whose controller could not be made. Only one
    guard may be alive at a time; it is meant for loading on the message thread. */
class LoadCrashGuard
{
public:
    explicit LoadCrashGuard (const juce::String& path);
    ~LoadCrashGuard();

private:
    JUCE_DECLARE_NON_COPYABLE (LoadCrashGuard)
};
