#pragma once

#include <juce_core/juce_core.h>

/** The command-line arguments after the program name, as Unicode text. */
juce::StringArray commandLineArguments (int argc, char* argv[]);

/** Sets the standard streams up as pelgrin's protocol needs them. On Windows they are
    switched to binary mode, so that a reply ends in a line feed alone and a 0x1A byte of a
    request line is data, not the end of input, and a console shows the UTF-8 that pelgrin
    writes, until restoreConsoleCodePage; elsewhere they already are so.
*/
void prepareStandardStreams();

/** Gives the console back the output code page it had before prepareStandardStreams, for
    the shell that shares it: on every way out, a normal end (through atexit) and an early one
    alike. Does nothing the second time, and nothing but on Windows. */
void restoreConsoleCodePage() noexcept;
