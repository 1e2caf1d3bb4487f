#pragma once

#include <juce_core/juce_core.h>

/** Converts a value to JSON text on one line, with at most 15 decimal places. */
juce::String toJsonLine (const juce::var& value);

/** Writes one JSON value as one line on standard output and flushes it; line breaks inside
    the text become spaces, so a reader can always split replies on newlines. */
void printLine (const juce::var& value);

/** The exit code of a run whose standard output could not be written (a full disk, a closed
    descriptor): its work may be done, but its result is lost. */
constexpr int outputFailureExitCode = 3;

/** Writes @p text and a line break to standard output and flushes it. When standard output
    cannot be written (now or by an earlier write), ends pelgrin through endProcess with
    "cannot write standard output" and outputFailureExitCode. */
void writeOutputLine (const juce::String& text);

/** Reports "pelgrin: " and the message on standard error and ends the process with exit
    code 1. Safe to call from any thread, also while other threads are rendering. */
[[noreturn]] void fail (const juce::String& message);

/** fail with another exit code: the one way the process ends early, for a job error and a
    stop signal alike, so that only one message is ever written. */
[[noreturn]] void endProcess (const juce::String& message, int exitCode);
