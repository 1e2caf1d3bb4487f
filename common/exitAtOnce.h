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

/** Makes the calling thread the one that ends the process: the first caller returns, and a
    caller on any other thread waits here until the process is gone, so exactly one ending
    (a failure, a stop, a crash) removes the temporaries, writes its message and sets the
    exit code; without it a second ending could take a temporary from under the first or
    write its message into the first one's. A thread that took the end already may take it
    again (a crash inside its own ending). Safe in a signal handler. */
void takeTheEnd() noexcept;
