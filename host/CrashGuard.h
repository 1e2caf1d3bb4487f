#pragma once

#include <juce_core/juce_core.h>

/** For the whole run, turns a crash of the process (a memory fault, also a stack overflow,
    an illegal instruction, an arithmetic fault, abort) into a failure with exit code 1: the
    batch's temporary files are removed first, then "pelgrin: " and what crashed is written:
    the load message while a plug-in loads (see LoadCrashGuard), "the plug-in crashed while
    job <i> rendered" on a thread that renders job i, else "crashed (<signal>)". The plug-in
    runs in pelgrin's process, and without this a crash left the batch's hidden temporaries
    behind and no word of which job it was. */
class CrashGuard
{
public:
    /** Installs the handlers and gives this thread its alternate stack; call it in main
        before any plug-in code runs. */
    static void install();

    /** Gives the calling thread a stack of its own for the handler, so that a stack
        overflow on it is reported too; call it first in every thread that runs plug-in
        code. The stack goes with the thread. */
    static void prepareThisThread();

    /** The whole line written for a crash while a plug-in loads ("pelgrin: ..." and a line
        break), or an empty text when nothing loads. */
    static void setLoadMessage (const juce::String& line);
};
