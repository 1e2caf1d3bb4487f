#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdio>

class SuperLogger;

/** The process-wide trace switch: the processor sets it from KELDRA_VST_TRACE, and the
    voice tables write their note lines only while it is on.
*/
extern std::atomic<bool> traceEnabled;

/** Size of the per-call line buffer, terminating zero included. */
constexpr int logLineBufferSize = 4096;

/** The processor's log call: formats like printf (cut to 4095 bytes), prints to standard
    output, appends to the KELDRA_VST_LOG file and records the line in @p logger, which must
    not be null.
*/
void logFormatted (SuperLogger* logger, const char* format, ...)
#if defined(__GNUC__)
    __attribute__ ((format (printf, 2, 3)))
#endif
    ;

/** The server library's print function: the same outputs as logFormatted, with JUCE's
    current logger as the record. Returns the full formatted length, as vsnprintf does.
*/
int serverPrintHook (const char* format, va_list args);

/** The process-wide log file, decided at the first log call from KELDRA_VST_LOG and never
    again; null when the variable is unset, empty or the file cannot be opened.
*/
FILE* logFile();
