#include "SameFile.h"

#if JUCE_WINDOWS
#include <iterator>
#include <windows.h>
#else
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#endif

namespace
{
    /** The full path with the folder as it is found on disk, through its links; as given when
        the folder does not exist. */
    juce::String resolvedPath (const juce::File& file)
    {
#if JUCE_WINDOWS
        // The system resolves "/", "." and ".." (and a device name) in a path.
        const auto path = file.getFullPathName();
        wchar_t full[MAX_PATH * 4];
        const DWORD length = GetFullPathNameW (path.toWideCharPointer(), (DWORD) std::size (full), full, nullptr);
        return length > 0 && length < std::size (full) ? juce::String (full) : path;
#else
        char folder[PATH_MAX];

        if (::realpath (file.getParentDirectory().getFullPathName().toRawUTF8(), folder) == nullptr)
            return file.getFullPathName();

        return juce::File (juce::String::fromUTF8 (folder)).getChildFile (file.getFileName()).getFullPathName();
#endif
    }
} // namespace

juce::String fileIdentity (const juce::File& file)
{
    if (file == juce::File())
        return {};

#if JUCE_WINDOWS
    // A file that exists is known by its volume and file index, which also catches short
    // names and links; names are compared without case, as Windows compares them.
    const HANDLE handle = CreateFileW (file.getFullPathName().toWideCharPointer(), 0,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);

    if (handle != INVALID_HANDLE_VALUE)
    {
        BY_HANDLE_FILE_INFORMATION info{};
        const bool known = GetFileInformationByHandle (handle, &info);
        CloseHandle (handle);

        if (known)
            return "file " + juce::String::toHexString ((juce::int64) info.dwVolumeSerialNumber) + " " +
                   juce::String::toHexString (((juce::int64) info.nFileIndexHigh << 32) | info.nFileIndexLow);
    }

    return "path " + resolvedPath (file).toLowerCase();
#else
    struct stat info
    {
    };

    if (::stat (file.getFullPathName().toRawUTF8(), &info) == 0)
        return "file " + juce::String ((juce::uint64) info.st_dev) + " " + juce::String ((juce::uint64) info.st_ino);

    return "path " + resolvedPath (file);
#endif
}

bool isSameFile (const juce::File& a, const juce::File& b)
{
    const auto identity = fileIdentity (a);
    return identity.isNotEmpty() && identity == fileIdentity (b);
}
