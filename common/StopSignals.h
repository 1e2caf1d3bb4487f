#pragma once

/** What a program does when a stop signal ends it: remove what it must not leave behind and
    write its line. Called once, on a thread of its own that is no signal handler, so it may
    lock and allocate; the process ends with 128 + @p number right after it returns.
*/
using StopAction = void (*) (const char* signalName, int number);

/** From now on SIGINT, SIGTERM and SIGHUP end the process through @p action and the exit
    code 128 + the signal's number, whatever thread is busy with what. Call it first thing in
    main, before any other thread exists: the signals are blocked in this thread, every
    thread made later inherits that, and one thread of its own waits for them. A signal that
    the program was started with ignored (nohup) stays ignored.
*/
void stopCleanlyOnSignals (StopAction action);

/** The standard stop action's work for both programs: removes every temporary output file
    of the process (see AtomicOutputFile) and writes "<prefix>stopped by <signal>" to
    standard error. */
void removeTemporariesAndReportStop (const char* prefix, const char* signalName);
