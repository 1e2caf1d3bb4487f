#include "SameFile.h"

#if JUCE_WINDOWS
#include "WindowsPath.h"

#include <string>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace
{
#if JUCE_WINDOWS
    /** The volume and file ID of what @p path names (following links), or an empty text. */
    juce::String idOfExisting (const std::wstring& path)
    {
        // Opened for no access at all, which reads nothing and is refused by no sharing.
        const HANDLE handle = CreateFileW (path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);

        if (handle == INVALID_HANDLE_VALUE)
            return {};

        juce::String id;
        FILE_ID_INFO full{};
        BY_HANDLE_FILE_INFORMATION info{};

        // The 128-bit ID where the file system has one (ReFS needs it); the 64-bit index else.
        if (GetFileInformationByHandleEx (handle, FileIdInfo, &full, sizeof (full)))
            id = "id " + juce::String::toHexString ((juce::int64) full.VolumeSerialNumber) + " " +
                 juce::String::toHexString (full.FileId.Identifier, (int) sizeof (full.FileId.Identifier), 0);
        else if (GetFileInformationByHandle (handle, &info))
            id = "index " + juce::String::toHexString ((juce::int64) info.dwVolumeSerialNumber) + " " +
                 juce::String::toHexString (((juce::int64) info.nFileIndexHigh << 32) | info.nFileIndexLow);

        CloseHandle (handle);
        return id;
    }

    /** The name in the file system's own upper case, the mapping that CompareStringOrdinal
        ignores case with and that tells two names apart on NTFS: "ä.wav" and "Ä.WAV" are one
        name, "ß" and "ss" are two. */
    juce::String caseFolded (const std::wstring& name)
    {
        if (name.empty())
            return {};

        std::wstring upper (name.size(), L'\0');
        const int length = LCMapStringEx (LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.c_str(), (int) name.size(),
                                          upper.data(), (int) upper.size(), nullptr, nullptr, 0);
        return juce::String (length == (int) name.size() ? upper.c_str() : name.c_str());
    }
#endif
} // namespace

juce::String fileIdentity (const juce::File& file)
{
    if (file == juce::File())
        return {};

#if JUCE_WINDOWS
    const auto path = systemPath (file.getFullPathName());

    if (isDevicePath (path))
        return "device " + caseFolded (path);

    if (const auto id = idOfExisting (path); id.isNotEmpty())
        return "file " + id;

    // Not there yet: the folder it will be made in, found through links and any spelling of
    // the folder (\\?\ paths, short names), and its name as the system stores it.
    const auto slash = path.find_last_of (L'\\');

    if (slash != std::wstring::npos)
    {
        auto folder = path.substr (0, slash);

        // "C:" alone would name the drive's current folder.
        if (folder.empty() || folder.back() == L':')
            folder += L'\\';

        if (const auto id = idOfExisting (folder); id.isNotEmpty())
            return "in " + id + " " + caseFolded (path.substr (slash + 1));
    }

    return "path " + caseFolded (path);
#else
    struct stat info
    {
    };

    if (::stat (file.getFullPathName().toRawUTF8(), &info) == 0)
        return "file " + juce::String ((juce::uint64) info.st_dev) + " " + juce::String ((juce::uint64) info.st_ino);

    // Not there yet: the folder it will be made in, found through links and bind mounts, and
    // its name.
    if (::stat (file.getParentDirectory().getFullPathName().toRawUTF8(), &info) == 0)
        return "in " + juce::String ((juce::uint64) info.st_dev) + " " + juce::String ((juce::uint64) info.st_ino) +
               " " + file.getFileName();

    return "path " + file.getFullPathName();
#endif
}

bool isSameFile (const juce::File& a, const juce::File& b)
{
    const auto identity = fileIdentity (a);
    return identity.isNotEmpty() && identity == fileIdentity (b);
}
