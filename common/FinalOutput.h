#pragma once

/** What a process that is about to end at once (through exitAtOnce) still writes. */

/** Writes out what standard output's buffer holds (log lines and results sent to a file are
    kept there until it is full), unless another thread holds the stream for longer than a
    moment: a write blocked in a pipe that nobody reads, or a thread waiting for the end in
    the middle of a write. Errors are not reported: the process ends for another reason. */
void flushStandardOutputForTheEnd() noexcept;

/** Writes @p text to standard error directly, past the C stream and its lock, which a thread
    that waits for the end may hold. */
void writeStandardErrorDirectly (const char* text) noexcept;
