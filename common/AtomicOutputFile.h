#pragma once

#include "TemporaryFileStream.h"

#include <juce_core/juce_core.h>

#include <memory>

class BackgroundFileSync;

/** A file that appears at its target path only when it is complete.

    The output is written to a temporary file of a unique name beside the target and renamed
    over it by commit(), so a failure at any point leaves whatever was at the target as it was,
    and no partial file behind: the temporary is removed by the destructor, by discard(), or,
    for a process that ends through std::_Exit while other threads write, by
    removeAllTemporaries(). Only a regular file at the target is ever replaced.
*/
class AtomicOutputFile
{
public:
    //==============================================================================
    /** Why a target cannot be written, or an empty text when it can: an empty path, or
        something other than a regular file (a folder, a device, a pipe) at the path, or on
        Windows a read-only file, which the system never replaces.
    */
    static juce::String findTargetProblem (const juce::File& target);

    /** Creates the temporary file beside @p target and opens a stream on it with a buffer of
        @p bufferSize bytes; check isOpen() before writing.
    */
    AtomicOutputFile (const juce::File& target, size_t bufferSize);

    /** Removes the temporary file unless it was committed. */
    ~AtomicOutputFile();

    //==============================================================================
    /** True when the temporary file was made and its stream opened. */
    bool isOpen() const noexcept { return stream != nullptr; }

    /** Hands over the stream, for a writer that owns what it writes to (a WAV writer). The
        stream must be destroyed before commit().
    */
    std::unique_ptr<TemporaryFileStream> releaseStream() noexcept { return std::move (stream); }

    /** The stream, while it has not been released. */
    TemporaryFileStream* getStream() const noexcept { return stream.get(); }

    /** Closes a stream still held, then renames the temporary file over the target, after
        checking once more that the target is not a folder or a device. Returns false (and
        removes the temporary file) when the stream reported a failure or the rename failed.
    */
    bool commit();

    /** Removes the temporary file now. */
    void discard();

    /** Starts making what has reached the temporary file so far durable, on a thread of its
        own and without waiting for it, so that the flush before commit() has less left to
        wait for (see BackgroundFileSync). Does nothing where the system offers no such call.
    */
    void startWriteback() noexcept;

    const juce::File& getTarget() const noexcept { return target; }
    const juce::File& getTemporaryFile() const noexcept { return temporary; }

    //==============================================================================
    /** Removes every temporary file of this process that is not committed yet, and keeps any
        from being committed or made afterwards: for a process about to end at once. Other
        threads that go on writing write to files that are gone.
    */
    static void removeAllTemporaries();

    /** removeAllTemporaries for a crash handler: async-signal-safe (no lock, no heap), and
        the files are removed while other threads may go on writing, committing or making
        others. A file that another thread is making meanwhile is waited for (at most 5 s)
        and removed too, and none is made afterwards; a name above 4095 characters, or beyond
        the 64 files made at once, is left to removeAllTemporaries. */
    static void removeAllTemporariesInSignalHandler() noexcept;

private:
    juce::File target, temporary;
    std::unique_ptr<TemporaryFileStream> stream;
    std::unique_ptr<BackgroundFileSync> writeback; // of the temporary file
    bool registered = false;
    int crashSlot = -1; // of the name's copy for removeAllTemporariesInSignalHandler

    void stopWriteback() noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AtomicOutputFile)
};
