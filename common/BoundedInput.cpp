#include "BoundedInput.h"

#include <cstring>

#if ! JUCE_WINDOWS
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

FileKind fileKindOf (const juce::File& file)
{
    if (file == juce::File())
        return FileKind::absent;

#if JUCE_WINDOWS
    if (file.isDirectory())
        return FileKind::folder;

    return file.existsAsFile() ? FileKind::regular : FileKind::absent;
#else
    struct stat info
    {
    };

    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return FileKind::absent;

    if (S_ISREG (info.st_mode))
        return FileKind::regular;

    return S_ISDIR (info.st_mode) ? FileKind::folder : FileKind::other;
#endif
}

ReadResult readRegularFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& bytes)
{
    bytes.reset();

    if (fileKindOf (file) != FileKind::regular)
        return ReadResult::notRegular;

#if JUCE_WINDOWS
    if (file.getSize() > maxBytes)
        return ReadResult::tooLarge;

    return file.loadFileAsData (bytes) ? ReadResult::ok : ReadResult::unreadable;
#else
    // Opened without blocking and checked again on the open descriptor: the path may have
    // been replaced by a pipe or device since it was looked at.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

    if (fd < 0)
        return ReadResult::unreadable;

    struct stat info
    {
    };
    auto result = ReadResult::ok;

    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
        result = ReadResult::notRegular;
    else if ((juce::int64) info.st_size > maxBytes)
        result = ReadResult::tooLarge;

    constexpr size_t chunk = 65536;
    size_t size = 0;

    // One allocation for a file that keeps its size; a growing one doubles its room.
    if (result == ReadResult::ok)
        bytes.setSize ((size_t) info.st_size + chunk);

    while (result == ReadResult::ok)
    {
        if (bytes.getSize() < size + chunk)
            bytes.setSize (juce::jmax (size + chunk, 2 * bytes.getSize()));

        const auto got = ::read (fd, static_cast<char*> (bytes.getData()) + size, chunk);

        if (got < 0)
        {
            if (errno == EINTR)
                continue;

            result = ReadResult::unreadable;
        }
        else if (got == 0)
        {
            break;
        }
        else if ((juce::int64) (size += (size_t) got) > maxBytes)
        {
            result = ReadResult::tooLarge;
        }
    }

    ::close (fd);

    if (result != ReadResult::ok)
    {
        bytes.reset();
        return result;
    }

    bytes.setSize (size);
    return ReadResult::ok;
#endif
}

juce::String readRegularTextFile (const juce::File& file, juce::int64 maxBytes)
{
    juce::MemoryBlock bytes;

    if (readRegularFile (file, maxBytes, bytes) != ReadResult::ok)
        return {};

    juce::MemoryInputStream stream (bytes, false);
    return stream.readEntireStreamAsString();
}

int jsonNestingDepth (const char* text, size_t length, int limit)
{
    int depth = 0, deepest = 0;
    bool inString = false;

    for (size_t i = 0; i < length; ++i)
    {
        const char c = text[i];

        if (inString)
        {
            if (c == '\\')
                ++i; // the escaped character cannot end the string
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
        {
            inString = true;
        }
        else if (c == '[' || c == '{')
        {
            deepest = juce::jmax (deepest, ++depth);

            if (deepest > limit)
                return deepest;
        }
        else if ((c == ']' || c == '}') && depth > 0)
        {
            --depth;
        }
    }

    return deepest;
}

bool isJsonNestedDeeperThan (const juce::String& text, int limit)
{
    const auto* utf8 = text.toRawUTF8();
    return jsonNestingDepth (utf8, std::strlen (utf8), limit) > limit;
}
