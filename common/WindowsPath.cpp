/*
 * Turns a path into the form Windows itself resolves, and tells from the text alone whether a path
 * names a device rather than a file. systemPath asks GetFullPathNameW twice: once for the buffer
 * size, once to fill the buffer. isDevicePath checks the two leading slashes, then the "." or "?"
 * prefix, and hands a UNC share part to isRemotePipe.
 */
#include "WindowsPath.h"

#if JUCE_WINDOWS
#include <cwctype>
#include <windows.h>

namespace
{
    bool isSlash (wchar_t c)
    {
        return c == L'\\' || c == L'/';
    }

    /** True when the share of a UNC path (its part after "\\", or after "\\?\UNC\") is the
        pipe or mailslot namespace of a machine: \\server\pipe\x is a pipe, not a file. */
    bool isRemotePipe (const std::wstring& afterSlashes)
    {
        // The server name runs up to the first slash; with no slash, or a slash at the very start,
        // there is no share to check.
        const auto server = afterSlashes.find_first_of (L"\\/");

        if (server == std::wstring::npos || server == 0)
            return false;

        const auto share = afterSlashes.substr (server + 1);

        for (const wchar_t* name : { L"pipe", L"mailslot" })
        {
            const auto length = wcslen (name);

            // The share must be "pipe" or "mailslot" in any case, as a whole segment:
            // \\srv\pipes\x has the share "pipes", whose fifth character is no slash, so it is not
            // a pipe.
            if (share.size() >= length && _wcsnicmp (share.c_str(), name, length) == 0 &&
                (share.size() == length || isSlash (share[length])))
                return true;
        }

        return false;
    }
} // namespace

std::wstring systemPath (const juce::String& path)
{
    const auto* text = path.toWideCharPointer();
    // With a zero-length buffer the call returns the size it needs, counting the terminating null.
    const DWORD size = GetFullPathNameW (text, 0, nullptr, nullptr);

    if (size == 0)
        return text;

    std::wstring full (size, L'\0');
    const DWORD length = GetFullPathNameW (text, size, full.data(), nullptr);

    // A result at or above the buffer size means the second call did not fit; that and a failure
    // both fall back to the text as given.
    if (length == 0 || length >= size)
        return text;

    full.resize (length);
    return full;
}

bool isDevicePath (const std::wstring& path)
{
    if (path.size() < 3 || ! isSlash (path[0]) || ! isSlash (path[1]))
        return false;

    // Two slashes not followed by "." or "?" and a slash make a plain UNC path, which counts as a
    // device only when it is a remote pipe or mailslot.
    if (path.size() < 4 || (path[2] != L'.' && path[2] != L'?') || ! isSlash (path[3]))
        return isRemotePipe (path.substr (2));

    const auto rest = path.substr (4);
    const bool drive = rest.size() >= 2 && rest[1] == L':' && std::iswalpha (rest[0]);
    const bool share = rest.size() >= 4 && _wcsnicmp (rest.c_str(), L"UNC", 3) == 0 && isSlash (rest[3]);

    if (path[2] == L'?' && share)
        return isRemotePipe (rest.substr (4));

    return ! (path[2] == L'?' && drive);
}
#endif
