#include "BoundedInput.h"

#include <string>

#include <cstring>

#if JUCE_WINDOWS
#include "WindowsPath.h"

#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#if JUCE_WINDOWS
namespace
{
    /** What an open handle is: only a file on a disk is regular. */
    FileKind kindOfHandle (HANDLE handle)
    {
        if (GetFileType (handle) != FILE_TYPE_DISK)
            return FileKind::other;

        BY_HANDLE_FILE_INFORMATION info{};

        if (! GetFileInformationByHandle (handle, &info))
            return FileKind::other;

        return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::folder : FileKind::regular;
    }
} // namespace
#endif

FileKind fileKindOf (const juce::File& file)
{
    if (file == juce::File())
        return FileKind::absent;

#if JUCE_WINDOWS
    // Devices and pipes are told by their names alone, without asking the system about them:
    // even a look at a pipe's attributes opens it, which takes one of its server's instances.
    const auto path = systemPath (file.getFullPathName());

    if (isDevicePath (path))
        return FileKind::other;

    const DWORD attributes = GetFileAttributesW (path.c_str());

    if (attributes == INVALID_FILE_ATTRIBUTES)
        return FileKind::absent;

    // Opened for no access at all, which reads nothing and is refused by no sharing, and
    // follows a link to what it names.
    const HANDLE handle = CreateFileW (path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);

    if (handle == INVALID_HANDLE_VALUE)
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::folder : FileKind::absent;

    const auto kind = kindOfHandle (handle);
    CloseHandle (handle);
    return kind;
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
    // Opened and checked again on the open handle: the path may have been replaced by a
    // device or pipe since it was looked at.
    const HANDLE handle =
        CreateFileW (systemPath (file.getFullPathName()).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);

    if (handle == INVALID_HANDLE_VALUE)
        return ReadResult::unreadable;

    LARGE_INTEGER fileSize{};
    auto result = ReadResult::ok;

    if (kindOfHandle (handle) != FileKind::regular || ! GetFileSizeEx (handle, &fileSize))
        result = ReadResult::notRegular;

    const auto startSize = (juce::int64) fileSize.QuadPart;
    const auto readSome = [handle] (char* into, size_t count) -> juce::int64
    {
        DWORD got = 0;
        return ReadFile (handle, into, (DWORD) count, &got, nullptr) ? (juce::int64) got : -1;
    };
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

    const auto startSize = (juce::int64) info.st_size;
    const auto readSome = [fd] (char* into, size_t count) -> juce::int64
    {
        for (;;)
        {
            const auto got = ::read (fd, into, count);

            if (got >= 0 || errno != EINTR)
                return (juce::int64) got;
        }
    };
#endif

    if (result == ReadResult::ok && startSize > maxBytes)
        result = ReadResult::tooLarge;

    constexpr size_t chunk = 65536;
    size_t size = 0;

    // One allocation for a file that keeps its size; a growing one doubles its room.
    if (result == ReadResult::ok)
        bytes.setSize ((size_t) startSize + chunk);

    while (result == ReadResult::ok)
    {
        if (bytes.getSize() < size + chunk)
            bytes.setSize (juce::jmax (size + chunk, 2 * bytes.getSize()));

        const auto got = readSome (static_cast<char*> (bytes.getData()) + size, chunk);

        if (got < 0)
            result = ReadResult::unreadable;
        else if (got == 0)
            break;
        else if ((juce::int64) (size += (size_t) got) > maxBytes)
            result = ReadResult::tooLarge;
    }

#if JUCE_WINDOWS
    CloseHandle (handle);
#else
    ::close (fd);
#endif

    if (result != ReadResult::ok)
    {
        bytes.reset();
        return result;
    }

    bytes.setSize (size);
    return ReadResult::ok;
}

juce::String readRegularTextFile (const juce::File& file, juce::int64 maxBytes)
{
    juce::MemoryBlock bytes;

    if (readRegularFile (file, maxBytes, bytes) != ReadResult::ok)
        return {};

    juce::MemoryInputStream stream (bytes, false);
    return stream.readEntireStreamAsString();
}

namespace
{
    /** Position just past the string that opens at @p start. JUCE's reader takes strings in
        single quotes as well as double ones, so both open one. */
    size_t skipJsonString (const char* text, size_t length, size_t start)
    {
        const char quote = text[start];

        for (size_t i = start + 1; i < length; ++i)
        {
            if (text[i] == '\\')
                ++i; // the escaped character cannot end the string
            else if (text[i] == quote)
                return i + 1;
        }

        return length;
    }

    bool opensJsonString (char c)
    {
        return c == '"' || c == '\'';
    }
} // namespace

int jsonNestingDepth (const char* text, size_t length, int limit)
{
    int depth = 0, deepest = 0;

    for (size_t i = 0; i < length; ++i)
    {
        const char c = text[i];

        if (opensJsonString (c))
        {
            i = skipJsonString (text, length, i) - 1;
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

namespace
{
    /** The text as JUCE's reader sees it, one byte per character: a byte that is not valid
        UTF-8 decodes to an ASCII character there (0xdb to '['), so the raw bytes would hide
        brackets and digits from the scanners. Other characters are never structural. */
    std::string asJsonReaderSeesIt (const juce::String& text)
    {
        std::string seen;
        seen.reserve ((size_t) text.getNumBytesAsUTF8());

        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();
            seen.push_back (c > 0 && c < 128 ? (char) c : 'x');
        }

        return seen;
    }
} // namespace

bool isJsonNestedDeeperThan (const juce::String& text, int limit)
{
    const auto seen = asJsonReaderSeesIt (text);
    return jsonNestingDepth (seen.data(), seen.size(), limit) > limit;
}

bool hasJsonNumberTooLong (const char* text, size_t length, int integerDigits, int exponentDigits)
{
    const auto isDigit = [&] (size_t i) { return i < length && juce::CharacterFunctions::isDigit (text[i]); };

    // Digits from @p i on, the leading zeros not counted; @p i ends past them.
    const auto significantDigits = [&] (size_t& i)
    {
        while (isDigit (i) && text[i] == '0')
            ++i;

        const size_t first = i;

        while (isDigit (i))
            ++i;

        return (int) (i - first);
    };

    for (size_t i = 0; i < length;)
    {
        if (opensJsonString (text[i]))
        {
            i = skipJsonString (text, length, i);
            continue;
        }

        if (! isDigit (i))
        {
            ++i;
            continue;
        }

        // The reader adds up a number's integer digits in 64 bits before it sees a fraction
        // or an exponent, and a double's exponent digits in an int.
        if (significantDigits (i) > integerDigits)
            return true;

        if (i < length && text[i] == '.')
        {
            ++i;
            significantDigits (i);
        }

        if (i < length && (text[i] == 'e' || text[i] == 'E'))
        {
            ++i;

            if (i < length && (text[i] == '+' || text[i] == '-'))
                ++i;

            if (significantDigits (i) > exponentDigits)
                return true;
        }
    }

    return false;
}

namespace
{
    bool isJsonReaderWhitespace (char c)
    {
        return c == ' ' || (c >= 9 && c <= 13);
    }

    /** Index of the first character that is not white space after the object or array that
        @p seen starts with, or its length; @p seen is text the reader took as one value. */
    size_t findEndOfJsonValue (const std::string& seen)
    {
        size_t i = 0;

        while (i < seen.size() && isJsonReaderWhitespace (seen[i]))
            ++i;

        if (i == seen.size() || (seen[i] != '{' && seen[i] != '['))
            return seen.size();

        for (int depth = 0; i < seen.size();)
        {
            const char c = seen[i];

            if (opensJsonString (c))
            {
                i = skipJsonString (seen.data(), seen.size(), i);
                continue;
            }

            ++i;

            if (c == '[' || c == '{')
                ++depth;
            else if ((c == ']' || c == '}') && --depth == 0)
                break;
        }

        while (i < seen.size() && isJsonReaderWhitespace (seen[i]))
            ++i;

        return i;
    }

    juce::String lineAndColumnOf (const std::string& seen, size_t index)
    {
        int line = 1;
        size_t lineStart = 0;

        for (size_t i = 0; i < index; ++i)
            if (seen[i] == '\n')
            {
                ++line;
                lineStart = i + 1;
            }

        return "line " + juce::String (line) + ", column " + juce::String ((juce::int64) (index - lineStart + 1));
    }
} // namespace

juce::var parseBoundedJson (const juce::String& text, juce::String* textAfter)
{
    if (textAfter != nullptr)
        textAfter->clear();

    const auto seen = asJsonReaderSeesIt (text);

    if (jsonNestingDepth (seen.data(), seen.size(), maxJsonNesting) > maxJsonNesting ||
        hasJsonNumberTooLong (seen.data(), seen.size(), maxJsonIntegerDigits, maxJsonExponentDigits))
        return {};

    auto parsed = juce::JSON::parse (text);

    // The reader stops after the first value: a second object or stray text would pass unseen.
    if (parsed.isObject())
        if (const auto end = findEndOfJsonValue (seen); end < seen.size())
        {
            if (textAfter != nullptr)
                *textAfter = lineAndColumnOf (seen, end);

            return {};
        }

    return parsed;
}
