#include "Output.h"

#include "AtomicOutputFile.h"
#include "Platform.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

juce::String toJsonLine (const juce::var& value)
{
    return juce::JSON::toString (value, true, 15);
}

void printLine (const juce::var& value)
{
    const auto text = toJsonLine (value).replaceCharacter ('\r', ' ').replaceCharacter ('\n', ' ');
    std::fputs (text.toRawUTF8(), stdout);
    std::fputc ('\n', stdout);
    std::fflush (stdout);
}

void fail (const juce::String& message)
{
    endProcess (message, 1);
}

void endProcess (const juce::String& message, int exitCode)
{
    // The first failing thread reports and ends the process; any thread failing after it
    // waits here until the process is gone, so exactly one message is written. The process
    // ends without running destructors: worker threads still rendering keep their plug-in
    // instances, JUCE and the standard streams until the very end.
    static std::mutex failing;
    failing.lock();

    // The batch's WAV files that are still being written go with it: no file is left that
    // looks complete but is not. Files already renamed into place stay.
    AtomicOutputFile::removeAllTemporaries();
    std::fprintf (stderr, "pelgrin: %s\n", message.toRawUTF8());
    std::fflush (stderr);
    restoreConsoleCodePage();
    std::_Exit (exitCode);
}
