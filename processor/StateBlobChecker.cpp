/*
 * Decides whether a saved XML-in-binary state may be handed to JUCE's XML reader. findProblem
 * checks the header, the length field and the UTF-8, cuts the text at its first zero byte and runs
 * a Scanner over it. The Scanner reads the declaration and leading comments in document, then
 * elements drives startTag and endTag, which push and pop element names on a stack. attributeValue
 * sends each value to checkBase64 or checkNumbers, and reference checks character references. Each
 * problem is thrown as Refused and returned as its text; an empty result means the blob is
 * accepted.
 */
#include "StateBlobChecker.h"

#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace
{
    /** Thrown by the scanner below with the first problem found. */
    struct Refused : std::runtime_error
    {
        using std::runtime_error::runtime_error;
    };

    // An attribute whose name starts with this holds a binary value, "size.data".
    constexpr std::string_view base64Prefix{ "base64:" };
    // At most ten digits, so the size stays below 10^10 and size * 8 cannot overflow a uint64.
    constexpr int maxSizeDigits = 10;
    constexpr int maxExponentDigits = 9; // an int holds ten times any 9-digit number

    // Only the four XML whitespace characters.
    bool isSpace (unsigned char c) noexcept
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r';
    }

    // JUCE's reader takes names up to the first character outside this set; non-ASCII
    // letters it takes too, depending on the locale, so those are refused here.
    bool isNameChar (unsigned char c) noexcept
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == ':' || c == '.';
    }

    // Raw control characters are not XML; JUCE's writer writes them as references.
    bool isTextChar (unsigned char c) noexcept
    {
        return c >= 0x20 || c == '\t' || c == '\n' || c == '\r';
    }

    // Returns -1 for a non-hex character; reference treats a negative value as malformed.
    int hexValue (unsigned char c) noexcept
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    /** A single forward pass over the text with an explicit stack of open elements: no
        recursion, and every loop moves forward.
    */
    class Scanner
    {
    public:
        // The string views kept in open point into the text, so the text must outlive the scanner.
        Scanner (const char* text, size_t length) : p (reinterpret_cast<const unsigned char*> (text)), end (p + length)
        {
        }

        void document()
        {
            skipSpaces();

            // JUCE's reader takes the declaration up to its first "?>".
            if (startsWith ("<?xml"))
                skipPast ("?>", 5, "unterminated XML declaration");

            // Any number of comments may come between the declaration and the top element, with
            // whitespace around each.
            for (;;)
            {
                skipSpaces();

                if (! startsWith ("<!--"))
                    break;

                skipPast ("-->", 4, "unterminated comment");
            }

            // peek gives 0 at the end, so an empty or all-space text is refused here.
            if (peek() != '<')
                throw Refused ("no top element");

            // Returns once the top element closes; p is left just past it.
            elements();
            // What follows the top element is never read.
        }

    private:
        const unsigned char* p;
        const unsigned char* const end;
        // Names of the elements not yet closed, innermost last; endTag compares against the back.
        std::vector<std::string_view> open;

        // Because findProblem cuts the text at its first zero byte, a 0 from here can only mean
        // the end of the text.
        unsigned char peek (size_t ahead = 0) const noexcept { return (size_t) (end - p) > ahead ? p[ahead] : 0; }

        bool startsWith (std::string_view s) const noexcept
        {
            return (size_t) (end - p) >= s.size() &&
                   std::string_view (reinterpret_cast<const char*> (p), s.size()) == s;
        }

        // Returns the count so that startTag can require whitespace before each attribute.
        size_t skipSpaces() noexcept
        {
            const auto* start = p;
            while (p < end && isSpace (*p))
                ++p;
            return (size_t) (p - start);
        }

        void expect (unsigned char c, const char* what)
        {
            if (peek() != c)
                throw Refused (what);
            ++p;
        }

        // @p opening is the length of the marker already matched by startsWith, and the search
        // starts after it. For "<!-->", opening 4 leaves only ">", so no "-->" is found and the
        // comment is refused. On success p lands just past the terminator.
        void skipPast (std::string_view terminator, size_t opening, const char* what)
        {
            const std::string_view rest (reinterpret_cast<const char*> (p + opening), (size_t) (end - p) - opening);
            const auto found = rest.find (terminator);

            if (found == std::string_view::npos)
                throw Refused (what);

            p += opening + found + terminator.size();
        }

        // Takes the longest run of name characters; an empty run is refused with @p what in the
        // message.
        std::string_view name (const char* what)
        {
            const auto* start = p;
            while (p < end && isNameChar (*p))
                ++p;

            if (p == start)
                throw Refused (std::string ("missing or unreadable ") + what);

            return { reinterpret_cast<const char*> (start), (size_t) (p - start) };
        }

        // At '&': only the references JUCE's writer uses, each to a character a string holds.
        void reference()
        {
            ++p;

            // Each pattern includes its ';', so "&amp" without one does not match.
            for (const std::string_view named : { "amp;", "lt;", "gt;", "quot;", "apos;" })
            {
                if (startsWith (named))
                {
                    p += named.size();
                    return;
                }
            }

            if (peek() != '#')
                throw Refused ("unknown entity reference");

            // Only a lowercase 'x' marks hex; with "&#X41;" the 'X' fails as a decimal digit.
            ++p;
            const bool hex = peek() == 'x';
            p += hex ? 1 : 0;
            // 0x10ffff needs six hex digits and 1114111 needs seven decimal ones.
            const int maxDigits = hex ? 6 : 7;
            uint32_t code = 0;
            int digits = 0;

            // The loop stops after maxDigits + 1 digits, so a long run is refused below and code
            // never overflows: eight decimal digits or seven hex digits both fit a uint32. At the
            // end of the text peek gives 0, which is not a digit and is refused.
            for (; digits <= maxDigits && peek() != ';'; ++digits, ++p)
            {
                const int digit = hex ? hexValue (peek()) : (peek() >= '0' && peek() <= '9' ? peek() - '0' : -1);

                if (digit < 0)
                    throw Refused ("malformed character reference");

                code = code * (hex ? 16u : 10u) + (uint32_t) digit;
            }

            // Refuses an empty reference, too many digits, NUL, anything past Unicode, and
            // surrogates: "&#65;" passes, "&#xd800;" does not.
            if (digits == 0 || digits > maxDigits || code == 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
                throw Refused ("malformed character reference");

            // When this is reached the loop ended on ';', which is skipped here.
            ++p;
        }

        void attributeValue (bool isBinary)
        {
            // The value ends only at the same quote character, so the other quote may appear
            // inside it.
            const auto quote = peek();

            if (quote != '"' && quote != '\'')
                throw Refused ("attribute value without quotes");

            ++p;
            const auto* start = p;

            while (peek() != quote)
            {
                const auto c = peek();

                // Tested after peek, which gives 0 at the end; without it the loop would never
                // reach its end.
                if (p >= end)
                    throw Refused ("unterminated attribute value");

                if (c == '<')
                    throw Refused ("'<' inside an attribute value");

                if (c == '&')
                {
                    if (isBinary)
                        throw Refused ("reference inside a base64 value");

                    reference();
                    // reference has already moved p past the whole reference.
                    continue;
                }

                if (! isTextChar (c))
                    throw Refused ("control character inside an attribute value");

                ++p;
            }

            // The text between the quotes is checked raw, references included.
            if (isBinary)
                checkBase64 ({ reinterpret_cast<const char*> (start), (size_t) (p - start) });
            else
                checkNumbers ({ reinterpret_cast<const char*> (start), (size_t) (p - start) });

            ++p;
        }

        // The tree reads numbers with JUCE's reader of a double, which takes the number at the
        // start of a text, or of each word of a range text, and adds up its exponent's digits
        // in an int without checking (found by fuzzing). JUCE's writer never writes an exponent
        // of more than three digits.
        static void checkNumbers (std::string_view value)
        {
            // A word starts at index 0 or right after whitespace. Each word is read as an optional
            // sign, digits and dots, 'e' or 'E', an optional sign, leading zeros, then up to nine
            // more digits. "1e0000000001" passes, since only one digit counts, while
            // "2.5e1234567890" has ten and is refused. Words that do not look like numbers are
            // skipped.
            const auto isBlank = [&] (size_t i) { return i < value.size() && isSpace ((unsigned char) value[i]); };
            const auto isDigit = [&] (size_t i) { return i < value.size() && value[i] >= '0' && value[i] <= '9'; };
            const auto isSign = [&] (size_t i) { return i < value.size() && (value[i] == '+' || value[i] == '-'); };

            for (size_t word = 0; word < value.size(); ++word)
            {
                if (word > 0 && ! isBlank (word - 1))
                    continue;

                size_t i = word;

                if (isSign (i))
                    ++i;

                const size_t mantissa = i;

                while (isDigit (i) || (i < value.size() && value[i] == '.'))
                    ++i;

                // Without a mantissa, or without an 'e' right after it, the word has no exponent
                // to check.
                if (i == mantissa || i >= value.size() || (value[i] != 'e' && value[i] != 'E'))
                    continue;

                ++i;

                if (isSign (i))
                    ++i;

                // Leading zeros add nothing to the exponent's sum, so they are not counted.
                while (i < value.size() && value[i] == '0')
                    ++i;

                int digits = 0;

                for (; isDigit (i); ++i)
                    if (++digits > maxExponentDigits)
                        throw Refused ("number with an exponent of more than 9 digits");
            }
        }

        // JUCE allocates the size before the '.' as it stands; it must be a plain count
        // that the encoded text after it can hold (6 bits a character).
        static void checkBase64 (std::string_view value)
        {
            // "3.abcd" passes, since 3 bytes need 24 bits and four characters carry 24, while
            // "4.abcd" is refused. The size must be one to ten decimal digits.
            const auto dot = value.find ('.');

            if (dot == std::string_view::npos)
                return; // read as a plain text property

            if (dot == 0 || dot > (size_t) maxSizeDigits)
                throw Refused ("base64 size is not a count");

            uint64_t size = 0;

            for (size_t i = 0; i < dot; ++i)
            {
                if (value[i] < '0' || value[i] > '9')
                    throw Refused ("base64 size is not a count");

                size = size * 10 + (uint64_t) (value[i] - '0');
            }

            // dot is below value.size() here, so the subtraction cannot wrap.
            if (size * 8 > (uint64_t) (value.size() - dot - 1) * 6)
                throw Refused ("base64 size is larger than its data");
        }

        // At '<' of a start tag. Returns whether the element stays open.
        bool startTag()
        {
            // Checked before the push: with 256 elements open the next start tag is refused, so
            // the top element is depth 1 and 256 is the deepest.
            if ((int) open.size() >= StateBlobChecker::maxElementDepth)
                throw Refused ("elements nested deeper than " + std::to_string (StateBlobChecker::maxElementDepth));

            ++p;
            const auto element = name ("element name");

            for (;;)
            {
                // Whitespace is required before every attribute, so "<a b='1'c='2'>" is refused.
                const bool spaced = skipSpaces() > 0;

                // A self-closing tag is never pushed, and the caller learns that it is already
                // closed.
                if (peek() == '/')
                {
                    ++p;
                    expect ('>', "'/' not closing a tag");
                    return false;
                }

                if (peek() == '>')
                {
                    ++p;
                    open.push_back (element);
                    return true;
                }

                if (! spaced)
                    throw Refused ("malformed start tag");

                const auto attribute = name ("attribute name");
                const bool isBinary = attribute.substr (0, base64Prefix.size()) == base64Prefix;

                // "base64:" alone would name no property.
                if (isBinary && attribute.size() == base64Prefix.size())
                    throw Refused ("base64 attribute without a property name");

                skipSpaces();
                expect ('=', "attribute without '='");
                skipSpaces();
                attributeValue (isBinary);
            }
        }

        // Called at "</" only while open is not empty, so back() has an element. Whitespace may
        // come before '>' but not before the name.
        void endTag()
        {
            p += 2;
            const auto element = name ("end tag name");

            if (element != open.back())
                throw Refused ("end tag does not match its start tag");

            skipSpaces();
            expect ('>', "malformed end tag");
            open.pop_back();
        }

        // If the top element closes itself, nothing more is read. Otherwise text, references,
        // comments and child tags are consumed until the stack empties.
        void elements()
        {
            if (! startTag())
                return;

            while (! open.empty())
            {
                const auto c = peek();

                if (p >= end)
                    throw Refused ("the text ends inside an element");

                if (c == '&')
                {
                    reference();
                }
                else if (c != '<')
                {
                    if (! isTextChar (c))
                        throw Refused ("control character in text");
                    ++p;
                }
                else if (startsWith ("<!--"))
                {
                    skipPast ("-->", 4, "unterminated comment");
                }
                else if (peek (1) == '/')
                {
                    endTag();
                }
                else if (isNameChar (peek (1)))
                {
                    // The result is not needed here: startTag has already pushed the element or
                    // left it closed.
                    startTag();
                }
                else
                {
                    // Processing instructions here make JUCE's reader loop forever;
                    // declarations and CDATA are never written.
                    throw Refused ("markup other than an element or a comment inside an element");
                }
            }
        }
    };
} // namespace

// The header is eight bytes, the magic at 0 and the text length at 4, both little-endian;
// sizeInBytes of 8 or less leaves no text.
juce::String StateBlobChecker::findProblem (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return "shorter than its header";

    const auto* bytes = static_cast<const char*> (data);

    if (juce::ByteOrder::littleEndianInt (bytes) != blobMagic)
        return "not an XML-in-binary block";

    // Read as an int, so a length field with its top bit set becomes negative and is refused
    // below.
    const auto lengthField = (int) juce::ByteOrder::littleEndianInt (bytes + 4);

    if (lengthField <= 0)
        return "no XML text";

    const auto* text = bytes + 8;
    // The text never runs past the given buffer: with sizeInBytes 100 and a length field of 500,
    // the limit is 92.
    const auto limit = (size_t) juce::jmin (lengthField, sizeInBytes - 8);

    // JUCE's reader steps over the bytes after a UTF-8 lead byte unchecked.
    if (! juce::CharPointer_UTF8::isValidString (text, (int) limit))
        return "the text is not valid UTF-8";

    // The scanner sees the text only up to its first zero byte, which is also what lets peek use 0
    // as the end marker.
    size_t length = 0;
    while (length < limit && text[length] != 0)
        ++length;

    try
    {
        Scanner (text, length).document();
    }
    catch (const Refused& problem)
    {
        return problem.what();
    }

    return {};
}
