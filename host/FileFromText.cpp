#include "FileFromText.h"

#include "WindowsPath.h"

juce::File fileFromText (const juce::String& text)
{
    if (text.isEmpty())
        return {};

#if JUCE_WINDOWS
    // JUCE's own reading of a path takes \\.\pipe\x for \\pipe\x (a share) and \\.\NUL for
    // \\NUL: a device or pipe is kept as the system reads the text, so that every check sees
    // it for what it is and refuses it without opening it.
    if (const auto full = systemPath (text); isDevicePath (full))
        return juce::File::createFileWithoutCheckingPath (juce::String (full.c_str()));
#endif

    return juce::File::getCurrentWorkingDirectory().getChildFile (text);
}
