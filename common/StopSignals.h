#pragma once

/** What a program does when a stop ends it: remove what it must not leave behind and write
    its line. Called once, on a thread that is no signal handler, so it may lock and allocate;
    @p stopName names the stop ("SIGTERM", "CTRL_C_EVENT") and @p exitCode is the code the
    process ends with, which it does right after the action returns (if it returns).
*/
using StopAction = void (*) (const char* stopName, int exitCode);

/** From now on a stop ends the process through @p action, whatever thread is busy with what.
    On Linux the stops are SIGINT, SIGTERM, SIGHUP and SIGPIPE (a closed pipe or socket that
    the program writes to, standard output first of all), with the exit code 128 + the
    signal's number; a signal that the program was started with ignored (nohup) stays
    ignored. On Windows they are the console's events: Ctrl+C (CTRL_C_EVENT, 130), Ctrl+Break
    (CTRL_BREAK_EVENT, 149), closing the console (CTRL_CLOSE_EVENT, 129), logging off
    (CTRL_LOGOFF_EVENT, 129) and shutting down (CTRL_SHUTDOWN_EVENT, 143): the codes of the
    Linux signals they stand for (SIGINT, SIGBREAK, SIGHUP, SIGTERM).

    Call it first thing in main, before any other thread exists: on Linux the signals are
    blocked in this thread, every thread made later inherits that, and one thread of its own
    waits for them; a thread that writes to a closed pipe hands its SIGPIPE to that thread and
    waits there for the end.
*/
void stopCleanlyOnSignals (StopAction action);

/** The standard stop action's work for both programs: removes every temporary output file
    of the process (see AtomicOutputFile), writes out what standard output holds (see
    flushStandardOutputForTheEnd) and writes "<prefix>stopped by <stop>" to standard error;
    the process ends with @p exitCode after some seconds should an output block. */
void removeTemporariesAndReportStop (const char* prefix, const char* stopName, int exitCode);

/** True once a stop has come (also while its signal waits to be taken): the program's own
    end, which may be on its way at the same moment, then leaves the ending to the stop. */
bool stopHasCome() noexcept;
