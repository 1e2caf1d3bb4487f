#pragma once

/** Ends the process at once with @p exitCode: no destructors, no atexit handlers, no stream
    flushes, and on Windows no DLL's detach code either (ExitProcess would run it after the
    other threads were killed, and a plug-in's detach code can wait there for ever for a lock
    that a killed thread held). Safe in a signal handler. Flush what must be kept first. */
[[noreturn]] void exitAtOnce (int exitCode) noexcept;

/** From now on the process ends through exitAtOnce (@p exitCode) after @p seconds whatever
    it is doing: for an ending that writes its last words to outputs that may block (a pipe
    nobody reads), so that nothing can hold it. Does nothing when no thread can be started. */
void exitAtOnceAfter (int seconds, int exitCode) noexcept;
