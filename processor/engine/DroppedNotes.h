#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <mutex>

class SuperLogger;
struct FifoMsg;
struct World;

//==============================================================================
/** The notes the voices could not start, reported without the audio thread ever writing
    a line or waiting on a lock.

    The audio thread tallies a server block's dropped notes and publishes them as one
    report into a fixed ring at the end of the block; the world's non-real-time thread,
    woken through the server's own queue from the engine, writes one line per report:
    "Note K dropped: CAUSE" for a block that dropped one note, the count and the first
    note for a block that dropped several. A ring the writer has not emptied in time
    counts the notes it could not take, and the next line written says how many.
*/
class DroppedNotes
{
public:
    /** Why a note made no voice. */
    enum class Cause : uint8_t
    {
        noDefinition, // the server has no synth definition of the table's name
        noVoice,      // the server made no node: its node limit or its real-time memory
        noGroup,      // the voice group is gone (a voice's done action can free it)
        notAGroup,    // the voice group's ID names a synth
    };

    /** Reports that end up in @p logger, which must outlive the reports' writing: close()
        ends it.
    */
    explicit DroppedNotes (SuperLogger& logger) noexcept;

    //==============================================================================
    /** Audio thread: @p key made no voice for @p cause; @p node is the voice group and
        @p definition the synth definition's name.
    */
    void add (int key, Cause cause, int32_t node, const char* definition) noexcept;

    /** Audio thread, at the end of each server block: publishes the block's drops as one
        report and, when no wake is on its way yet, wakes @p world's non-real-time thread
        to write it. Without a world the report waits for the next wake or flush().
    */
    void endBlock (World* world) noexcept;

    //==============================================================================
    /** Any thread but the audio thread: writes every published report now. A world's
        end calls it once its non-real-time thread is gone, so that a wake it took with
        it is not waited for.
    */
    void flush();

    /** Writes what is left and ends the writing: the logger may go afterwards. */
    void close();

    /** The cause's text, as the lines give it, into @p text of @p size bytes. */
    static void describe (Cause cause, int32_t node, const char* definition, char* text, size_t size) noexcept;

    /** Reports the ring holds, one server block each. */
    static constexpr int capacity = 64;

private:
    //==============================================================================
    struct Report
    {
        int32_t count = 0; // notes dropped in the block
        int32_t key = 0;   // the first of them
        Cause cause = Cause::noVoice;
        int32_t node = 0;
        char definition[64]{}; // cut to its first 63 bytes
    };

    static void writeFromWake (FifoMsg* message);
    void writeReady();

    SuperLogger& logger;
    Report current;
    std::array<Report, capacity> reports;
    juce::AbstractFifo published{ capacity };
    std::atomic<int32_t> uncounted{ 0 }; // notes of reports the full ring refused
    std::atomic<bool> wakePending{ false };
    std::mutex writing; // one writer at a time: the non-real-time thread or a flush
    bool closed = false;

    JUCE_DECLARE_NON_COPYABLE (DroppedNotes)
};
