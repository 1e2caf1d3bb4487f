#pragma once

#include <juce_core/juce_core.h>

/** For the whole run, turns a call of exit (or quick_exit) that is not pelgrin's own end,
    from any thread and at any time, into a failure with exit code 1 through endProcess: the
    batch's temporary files are removed and the message says when it came: "could not load
    <path>: the plug-in ended the process while it was loaded", "the plug-in ended the
    process while job <i> rendered", or "the plug-in ended the process". Otherwise a
    plug-in's exit would run pelgrin's static destructors under the threads that still
    render, which then use what is gone.

    exit runs its handlers in the reverse order of their registration, the destructors of
    static objects among them, so the guard registers again after each plug-in's load (whose
    module makes static objects of its own): its handler then comes before anything made up
    to there. pelgrin's own objects that the ending uses are never destroyed. */
class ExitGuard
{
public:
    /** Registers the handler; call it first in main. */
    static void install();

    /** Registers the handler once more, ahead of everything made since. */
    static void renew();

    /** The path of the plug-in that loads now, for the message; empty after the load. */
    static void setLoadingPath (const juce::String& path);

    /** From now on exit is pelgrin's own end: call it just before main returns. */
    static void endOnOwnAccount() noexcept;
};
