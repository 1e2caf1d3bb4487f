#pragma once

#include <juce_core/juce_core.h>

#if JUCE_WINDOWS
/** The stream an AtomicOutputFile writes its temporary file through on Windows: a buffered
    juce::FileOutputStream in all but how it opens the file. JUCE's stream shares the file
    for reading only, so nobody can delete it while it is open; this one lets any thread or
    process delete it (the name goes at once for new opens, the file when the stream closes),
    so that a failing batch can remove the temporaries that other workers still write.
*/
class TemporaryFileStream : public juce::OutputStream
{
public:
    /** Opens the existing file @p file for writing from its start; check openedOk(). */
    TemporaryFileStream (const juce::File& file, size_t bufferSize);
    ~TemporaryFileStream() override;

    bool openedOk() const noexcept { return status.wasOk(); }
    const juce::Result& getStatus() const noexcept { return status; }

    /** Writes out the buffer and asks the system to put the file on disk. */
    void flush() override;
    juce::int64 getPosition() override;
    bool setPosition (juce::int64 newPosition) override;
    bool write (const void* data, size_t numBytes) override;

private:
    void* handle = nullptr; // HANDLE
    juce::Result status = juce::Result::ok();
    juce::HeapBlock<char> buffer;
    size_t bufferSize, bufferedBytes = 0;
    juce::int64 position = 0;

    bool writeOut (const void* data, size_t numBytes);
    bool flushBuffer();

    JUCE_DECLARE_NON_COPYABLE (TemporaryFileStream)
};
#else
/** The stream an AtomicOutputFile writes its temporary file through: any process may
    remove an open file here. */
using TemporaryFileStream = juce::FileOutputStream;
#endif
