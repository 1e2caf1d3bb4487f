#include "Output.h"

#include "AtomicOutputFile.h"
#include "FinalOutput.h"
#include "Platform.h"
#include "exitAtOnce.h"

#include <cstdio>
#include <cstdlib>

namespace
{
    constexpr int lastWordsSeconds = 5;
} // namespace

juce::String toJsonLine (const juce::var& value)
{
    return juce::JSON::toString (value, true, 15);
}

void printLine (const juce::var& value)
{
    writeOutputLine (toJsonLine (value).replaceCharacter ('\r', ' ').replaceCharacter ('\n', ' '));
}

void writeOutputLine (const juce::String& text)
{
    // A line that does not arrive is no result: a caller must not take the exit code 0 for
    // one. ferror also holds what an earlier write left.
    if (std::fputs (text.toRawUTF8(), stdout) < 0 || std::fputc ('\n', stdout) == EOF || std::fflush (stdout) != 0 ||
        std::ferror (stdout) != 0)
        endProcess ("cannot write standard output", outputFailureExitCode);
}

void fail (const juce::String& message)
{
    endProcess (message, 1);
}

void endProcess (const juce::String& message, int exitCode)
{
    // The first failing thread reports and ends the process; any thread failing after it,
    // or crashing, waits until the process is gone, so exactly one message is written. The
    // process ends without running destructors: worker threads still rendering keep their
    // plug-in instances, JUCE and the standard streams until the very end.
    takeTheEnd();

    // The batch's WAV files that are still being written go with it: no file is left that
    // looks complete but is not. Files already renamed into place stay.
    AtomicOutputFile::removeAllTemporaries();

    // The last words go to outputs that may block (a pipe nobody reads): they get a moment.
    exitAtOnceAfter (lastWordsSeconds, exitCode);
    flushStandardOutputForTheEnd();
    writeStandardErrorDirectly (("pelgrin: " + message + "\n").toRawUTF8());
    restoreConsoleCodePage();
    exitAtOnce (exitCode);
}
