/*
 * Serves Windows console input one UTF-8 byte at a time, reading it from the console as UTF-16
 * through ReadConsoleW. next hands out bytes from the buffered text and calls fill once they run
 * out. Each fill replaces the buffer with one console read converted to UTF-8. pendingHigh carries
 * a surrogate over from one read to the next, and the input ends for good at a Ctrl+Z that starts
 * a line.
 */
#include "ConsoleInput.h"

#if JUCE_WINDOWS
#include <windows.h>
// after windows.h, whose types it uses
#include <io.h>

#include <iterator>
#include <utility>

namespace
{
    void appendUtf8 (std::string& out, juce::juce_wchar c)
    {
        char buffer[8];
        const auto length = juce::CharPointer_UTF8 (buffer).getBytesRequiredFor (c);
        juce::CharPointer_UTF8 (buffer).write (c);
        out.append (buffer, length);
    }
} // namespace

bool ConsoleInput::isConsole (std::FILE* stream)
{
    DWORD mode = 0;
    const auto handle = reinterpret_cast<HANDLE> (_get_osfhandle (_fileno (stream)));
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode (handle, &mode) != 0;
}

ConsoleInput::ConsoleInput (std::FILE* stream) :
    console (reinterpret_cast<HANDLE> (_get_osfhandle (_fileno (stream))))
{
}

int ConsoleInput::next()
{
    // A fill can leave no bytes, for example when a read held only a high surrogate, so the loop
    // reads again. Once ended is set, only EOF comes back.
    while (position == bytes.size())
        if (ended || ! fill())
            return EOF;

    // Bytes above 0x7f come back as 128 to 255, so none is negative or equal to EOF.
    return (unsigned char) bytes[position++];
}

bool ConsoleInput::fill()
{
    bytes.clear();
    position = 0;
    wchar_t text[4096];
    DWORD count = 0;

    // Ctrl+C ends a read with nothing read: the stop it asks for is another thread's to carry
    // out, and reading goes on until then.
    for (;;)
    {
        SetLastError (ERROR_SUCCESS);

        // A failed read makes next report EOF.
        if (! ReadConsoleW (console, text, (DWORD) std::size (text), &count, nullptr))
            return false;

        if (count > 0)
            break;

        if (GetLastError() != ERROR_OPERATION_ABORTED)
            return false;
    }

    for (DWORD i = 0; i < count; ++i)
    {
        const wchar_t unit = text[i];
        juce::juce_wchar c = unit;

        if (pendingHigh != 0)
        {
            const auto high = std::exchange (pendingHigh, (wchar_t) 0);

            // A high 0xd83d followed by a low 0xde00 gives 0x10000 + (0x3d << 10) + 0x200 =
            // 0x1f600. A high surrogate with no low after it becomes U+FFFD, and the current unit
            // is then handled on its own.
            if (unit >= 0xdc00 && unit <= 0xdfff)
                c = 0x10000 + (((juce::juce_wchar) high - 0xd800) << 10) + (unit - 0xdc00);
            else
                appendUtf8 (bytes, 0xfffd);
        }

        if (c >= 0xd800 && c <= 0xdbff)
        {
            pendingHigh = unit;
            continue;
        }

        // A lone low surrogate cannot be encoded, so it also becomes U+FFFD.
        if (c >= 0xdc00 && c <= 0xdfff)
            c = 0xfffd;

        // Ctrl+Z counts as the end only as the first character of a line, and the rest of that
        // read is dropped.
        if (c == 0x1a && atLineStart)
        {
            ended = true;
            break;
        }

        appendUtf8 (bytes, c);
        atLineStart = c == '\n';
    }

    return true;
}
#endif
