/*
 * A Windows-only write stream over a file that must already exist, opened with every kind of
 * sharing. Writes gather in a buffer and go to WriteFile when it is full, on a seek, on flush, or
 * when the stream is destroyed. The position counts every byte accepted, buffered or not. After
 * the first failed system call, status holds the error and write refuses all further data.
 */
#include "TemporaryFileStream.h"

#if JUCE_WINDOWS
#include <windows.h>

namespace
{
    juce::Result lastError (const char* what)
    {
        return juce::Result::fail (juce::String (what) + " failed: error " + juce::String ((int) GetLastError()));
    }
} // namespace

// A requested size of 0 still gives a 16-byte buffer.
TemporaryFileStream::TemporaryFileStream (const juce::File& file, size_t size) :
    bufferSize (juce::jmax ((size_t) 16, size))
{
    handle = CreateFileW (file.getFullPathName().toWideCharPointer(), GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);

    if (handle == INVALID_HANDLE_VALUE)
    {
        // A null handle marks a stream that never opened; every method checks for it before
        // touching the handle or buffer.
        handle = nullptr;
        status = lastError ("opening the file");
        return;
    }

    buffer.malloc (bufferSize);
}

TemporaryFileStream::~TemporaryFileStream()
{
    if (handle == nullptr)
        return;

    flushBuffer();
    CloseHandle (handle);
}

bool TemporaryFileStream::writeOut (const void* data, size_t numBytes)
{
    auto* bytes = static_cast<const char*> (data);

    while (numBytes > 0 && status.wasOk())
    {
        DWORD written = 0;
        // WriteFile takes a 32-bit count, so a 3 GiB block goes out as three 1 GiB pieces.
        const auto piece = (DWORD) juce::jmin (numBytes, (size_t) 1 << 30);

        // A zero-byte write counts as failure, since otherwise the loop would spin without
        // progress.
        if (! WriteFile (handle, bytes, piece, &written, nullptr) || written == 0)
            status = lastError ("writing");

        bytes += written;
        numBytes -= written;
    }

    return status.wasOk();
}

bool TemporaryFileStream::flushBuffer()
{
    const auto pending = bufferedBytes;
    // Cleared before writing, so buffered bytes are never sent twice, even when the write fails.
    bufferedBytes = 0;
    return pending == 0 || writeOut (buffer.get(), pending);
}

void TemporaryFileStream::flush()
{
    // FlushFileBuffers runs only once the buffer has reached the file; the destructor writes the
    // buffer out but skips this step.
    if (handle != nullptr && flushBuffer() && ! FlushFileBuffers (handle))
        status = lastError ("flushing");
}

juce::int64 TemporaryFileStream::getPosition()
{
    return position;
}

bool TemporaryFileStream::setPosition (juce::int64 newPosition)
{
    if (handle == nullptr || ! flushBuffer())
        return false;

    LARGE_INTEGER to;
    to.QuadPart = newPosition;

    if (! SetFilePointerEx (handle, to, nullptr, FILE_BEGIN))
    {
        status = lastError ("seeking");
        return false;
    }

    position = newPosition;
    return true;
}

bool TemporaryFileStream::write (const void* data, size_t numBytes)
{
    if (handle == nullptr || status.failed())
        return false;

    position += (juce::int64) numBytes;

    // With a 16-byte buffer holding 10 bytes, a 6-byte write fits. A 7-byte write instead sends
    // the 10 buffered bytes and then the 7 directly, bypassing the buffer.
    if (bufferedBytes + numBytes <= bufferSize)
    {
        memcpy (buffer.get() + bufferedBytes, data, numBytes);
        bufferedBytes += numBytes;
        return true;
    }

    return flushBuffer() && writeOut (data, numBytes);
}
#endif
