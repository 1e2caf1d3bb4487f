/*
 * Validates an OSC packet before the server reads it, recursing through bundles and checking each
 * message's address, type tags and arguments against the packet's byte count. isWellFormed splits
 * bundles by their size prefixes and hands each leaf to isWellFormedMessage. That function
 * measures every string with paddedStringLength, so no read can pass the end of the data.
 */
#include "isWellFormedOscPacket.h"

#include <cstdint>
#include <cstring>

namespace
{
    int32_t readBigEndian (const char* data)
    {
        const auto* bytes = reinterpret_cast<const unsigned char*> (data);
        // Assembles the four bytes most significant first, as OSC stores integers; for example,
        // the bytes 00 00 01 04 give 260.
        return (int32_t) (((uint32_t) bytes[0] << 24) | ((uint32_t) bytes[1] << 16) | ((uint32_t) bytes[2] << 8) |
                          (uint32_t) bytes[3]);
    }

    // The padded length of the NUL-terminated string at @p offset, or -1 when its NUL or
    // its padding lies past @p size or the padding is not zero.
    int paddedStringLength (const char* data, int offset, int size)
    {
        const void* end = std::memchr (data + offset, '\0', (size_t) (size - offset));

        if (end == nullptr)
            return -1;

        const int length = (int) (static_cast<const char*> (end) - (data + offset)) + 1;
        // Rounds the length, NUL included, up to a multiple of four. For example, a 3-character
        // string plus its NUL is 4 and stays 4, while a 4-character string becomes 5 and pads to
        // 8.
        const int padded = (length + 3) & ~3;

        if (offset + padded > size)
            return -1;

        // The server skips a string by words up to one that ends in NUL: padding that is
        // not zero would make it skip past the string, and past the packet.
        for (int i = offset + length; i < offset + padded; ++i)
            if (data[i] != '\0')
                return -1;

        return padded;
    }

    bool isWellFormedMessage (const char* data, int size)
    {
        // A command given by number: its four bytes, then what a named one has after its name.
        int position = data[0] == '\0' ? 4 : paddedStringLength (data, 0, size);

        if (position < 0 || position > size)
            return false;

        // An address alone, with no type tag string, is a message without arguments.
        if (position == size)
            return true;

        if (data[position] != ',')
            return false;

        const int tagsLength = paddedStringLength (data, position, size);

        if (tagsLength < 0)
            return false;

        // tags skips the leading comma. The loop below stops at the NUL that paddedStringLength
        // already found inside the packet.
        const char* tags = data + position + 1;
        position += tagsLength;

        for (; *tags != '\0'; ++tags)
        {
            int length = 0;

            switch (*tags)
            {
                case 'i':
                case 'f':
                case 'c':
                case 'r':
                case 'm':
                    length = 4;
                    break;
                case 'd':
                case 't':
                case 'h':
                    length = 8;
                    break;
                case 's':
                case 'S':
                    // A string argument must start inside the packet, because paddedStringLength
                    // searches from position onward.
                    if (position >= size)
                        return false;
                    length = paddedStringLength (data, position, size);
                    if (length < 0)
                        return false;
                    break;
                case 'b':
                {
                    if (size - position < 4)
                        return false;
                    const int32_t blobSize = readBigEndian (data + position);
                    // The blob size is compared with the bytes left after its prefix before any
                    // padding is added, so the sum below cannot overflow. For example, a size of 5
                    // takes 4 + 8 = 12 bytes.
                    if (blobSize < 0 || blobSize > size - position - 4)
                        return false;
                    length = 4 + ((blobSize + 3) & ~3);
                    break;
                }
                case 'T':
                case 'F':
                case 'N':
                case 'I':
                case '[':
                case ']':
                    // These tags carry no argument bytes.
                    break;
                default:
                    return false;
            }

            // Fixed-size arguments are checked here against the bytes that remain.
            if (length > size - position)
                return false;

            position += length;
        }

        // Bytes left over after the last argument make the message malformed.
        return position == size;
    }

    bool isWellFormed (const char* data, int size, int depth)
    {
        if (size < 4 || size % 4 != 0)
            return false;

        // Anything that does not start with the 8 bytes of the bundle marker is checked as a
        // message.
        if (size < 8 || std::memcmp (data, "#bundle", 8) != 0)
            return isWellFormedMessage (data, size);

        // The depth limit bounds the recursion through nested bundles.
        if (depth >= maxOscNesting || size < oscBundleHeaderSize)
            return false;

        for (int position = oscBundleHeaderSize; position < size;)
        {
            if (size - position < 4)
                return false;

            const int32_t elementSize = readBigEndian (data + position);
            position += 4;

            // An element shorter than 4 bytes cannot be a message or a bundle. One that claims
            // more than remains would let the walk run past its parent.
            if (elementSize < 4 || elementSize > size - position ||
                ! isWellFormed (data + position, elementSize, depth + 1))
                return false;

            position += elementSize;
        }

        return true;
    }
} // namespace

bool isWellFormedOscPacket (const char* data, int size)
{
    return data != nullptr && isWellFormed (data, size, 0);
}
