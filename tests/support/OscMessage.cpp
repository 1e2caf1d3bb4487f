/*
 * Encodes and decodes OSC 1.0 messages and bundles as raw bytes. toBytes pads the address and a
 * type tag string to four-byte boundaries, then appends each argument big-endian. parse walks the
 * same layout with one shared position and gives nothing as soon as a field runs past the buffer
 * or a tag is not one it reads. oscBundle wraps elements that are already encoded in the #bundle
 * header, a 64-bit time tag and a length for each element.
 */
#include "OscMessage.h"

#include <cstring>

namespace
{
    // The terminating NUL is always written, then zeros up to the next multiple of four: "abc"
    // takes 4 bytes and "abcd" takes 8.
    void appendPadded (std::vector<char>& bytes, const std::string& text)
    {
        bytes.insert (bytes.end(), text.begin(), text.end());
        bytes.push_back ('\0');

        while (bytes.size() % 4 != 0)
            bytes.push_back ('\0');
    }

    void appendBigEndian (std::vector<char>& bytes, uint32_t value)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back ((char) ((value >> shift) & 0xff));
    }

    uint32_t readBigEndian (const char* data)
    {
        const auto* b = reinterpret_cast<const unsigned char*> (data);
        // The bytes are read as unsigned, so values of 0x80 and above do not sign-extend into the
        // higher bits.
        return ((uint32_t) b[0] << 24) | ((uint32_t) b[1] << 16) | ((uint32_t) b[2] << 8) | (uint32_t) b[3];
    }

    // The padded string at @p position, moving past it; nothing when it runs off the end.
    std::optional<std::string> readPadded (const char* data, size_t size, size_t& position)
    {
        // memchr searches only the bytes that remain, so a string with no NUL before the end gives
        // nothing.
        const void* end = position < size ? std::memchr (data + position, '\0', size - position) : nullptr;

        if (end == nullptr)
            return std::nullopt;

        std::string text (data + position, static_cast<const char*> (end));
        // Skips the text, its NUL and the padding by rounding length plus one up to four: length 3
        // gives (3+4)&~3 = 4, and length 4 gives 8.
        position += (text.size() + 4) & ~(size_t) 3;
        // The rounded skip can pass the end of the buffer when the padding bytes are missing, and
        // that also counts as running off the end.
        return position <= size ? std::optional<std::string> (text) : std::nullopt;
    }
} // namespace

std::vector<char> OscMessage::toBytes() const
{
    std::vector<char> bytes;
    appendPadded (bytes, address);
    // The tag string starts with a comma, then one letter per argument picked by the variant's
    // index: int32_t 'i', float 'f', string 's', blob 'b'.
    std::string tags = ",";

    for (const auto& argument : arguments)
        tags += "ifsb"[argument.index()];

    appendPadded (bytes, tags);

    for (const auto& argument : arguments)
    {
        if (const auto* i = std::get_if<int32_t> (&argument))
            appendBigEndian (bytes, (uint32_t) *i);
        else if (const auto* f = std::get_if<float> (&argument))
        {
            uint32_t bits;
            // The float's bit pattern is sent unchanged as one big-endian 32-bit word.
            std::memcpy (&bits, f, sizeof (bits));
            appendBigEndian (bytes, bits);
        }
        else if (const auto* s = std::get_if<std::string> (&argument))
            appendPadded (bytes, *s);
        else
        {
            const auto& blob = std::get<std::vector<uint8_t>> (argument);
            // A blob is written as its byte count, then the bytes, then zeros up to the next
            // four-byte boundary.
            appendBigEndian (bytes, (uint32_t) blob.size());
            bytes.insert (bytes.end(), blob.begin(), blob.end());

            while (bytes.size() % 4 != 0)
                bytes.push_back ('\0');
        }
    }

    return bytes;
}

std::optional<OscMessage> OscMessage::parse (const char* data, size_t size)
{
    size_t position = 0;
    const auto address = readPadded (data, size, position);
    const auto tags = readPadded (data, size, position);

    if (! address || ! tags || tags->empty() || (*tags)[0] != ',')
        return std::nullopt;

    OscMessage message{ *address, {} };

    for (size_t t = 1; t < tags->size(); ++t)
    {
        const char tag = (*tags)[t];

        if (tag == 's')
        {
            const auto text = readPadded (data, size, position);

            if (! text)
                return std::nullopt;

            message.arguments.emplace_back (*text);
            continue;
        }

        if (tag == 'd')
        {
            // After each successful read the position is at most size, so size - position cannot
            // wrap.
            if (size - position < 8)
                return std::nullopt;

            const uint64_t bits =
                ((uint64_t) readBigEndian (data + position) << 32) | readBigEndian (data + position + 4);
            position += 8;
            double value;
            std::memcpy (&value, &bits, sizeof (value));
            // The 64-bit value is narrowed to float, so any precision beyond float's is lost.
            message.arguments.emplace_back ((float) value);
            continue;
        }

        // Any other tag, 'b' included, rejects the whole message.
        if ((tag != 'i' && tag != 'f') || size - position < 4)
            return std::nullopt;

        const uint32_t bits = readBigEndian (data + position);
        position += 4;

        if (tag == 'i')
            message.arguments.emplace_back ((int32_t) bits);
        else
        {
            float value;
            std::memcpy (&value, &bits, sizeof (value));
            message.arguments.emplace_back (value);
        }
    }

    return message;
}

std::vector<char> oscBundle (const std::vector<std::vector<char>>& elements, uint64_t timeTag)
{
    std::vector<char> bytes;
    // "#bundle" with its NUL fills exactly 8 bytes. The time tag follows, high 32 bits first and
    // then low.
    appendPadded (bytes, "#bundle");
    appendBigEndian (bytes, (uint32_t) (timeTag >> 32));
    appendBigEndian (bytes, (uint32_t) timeTag);

    for (const auto& element : elements)
    {
        // Each element is preceded by its byte count and copied as given, with no padding added.
        appendBigEndian (bytes, (uint32_t) element.size());
        bytes.insert (bytes.end(), element.begin(), element.end());
    }

    return bytes;
}
