#include "SameFile.h"

#if ! JUCE_WINDOWS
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
        return file.getFullPathName();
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
    return "path " + file.getFullPathName().toLowerCase();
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
