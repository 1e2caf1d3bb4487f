#pragma once

#include <juce_core/juce_core.h>

#if JUCE_WINDOWS
#include <string>

/** A path as the system itself reads it (GetFullPathNameW): relative to the current folder,
    either slash, "." and ".." resolved, trailing dots and spaces of the name dropped, and a
    device name in any folder ("NUL", "sub\CON", "COM1.wav") turned into its device path
    (\\.\NUL). Long paths (\\?\) are kept as they are. The path as given when the system
    cannot read it.
*/
std::wstring systemPath (const juce::String& path);

/** True for a path in the device namespace (\\.\NUL, \\.\pipe\x, \\?\pipe\x,
    \\?\GLOBALROOT\...), other than a drive or share path written in the long form
    (\\?\C:\, \\?\UNC\), and for another machine's pipes and mailslots (\\server\pipe\x).
    Told by the text alone: opening a pipe to learn what it is would take one of its server's
    instances.
*/
bool isDevicePath (const std::wstring& path);
#endif
