// Dropped notes, tallied on the audio thread and written by the world's non-real-time thread.
#include "DroppedNotes.h"

#include "Logging.h"

#include <SC_FifoMsg.h>
#include <SC_InterfaceTable.h>
#include <SC_World.h>

#include <cstdio>
#include <cstring>
#include <limits>

DroppedNotes::DroppedNotes (SuperLogger& loggerToUse) noexcept : logger (loggerToUse) {}

//==============================================================================
void DroppedNotes::add (int key, Cause cause, int32_t node, const char* definition) noexcept
{
    if (current.count == 0)
    {
        current.key = key;
        current.cause = cause;
        current.node = node;
        std::strncpy (current.definition, definition != nullptr ? definition : "", sizeof (current.definition) - 1);
        current.definition[sizeof (current.definition) - 1] = '\0';
    }

    if (current.count < std::numeric_limits<int32_t>::max())
        ++current.count;
}

void DroppedNotes::endBlock (World* world) noexcept
{
    if (current.count > 0)
    {
        const auto write = published.write (1);

        if (write.blockSize1 > 0)
            reports[(size_t) write.startIndex1] = current;
        else
            uncounted.fetch_add (current.count, std::memory_order_relaxed);

        current = {};
    }

    if (published.getNumReady() == 0 || world == nullptr || world->ft == nullptr || wakePending.exchange (true))
        return;

    // The engine's queue to the non-real-time thread: the driver step wakes that thread
    // when it holds something, and the thread performs it under the world's lock.
    FifoMsg message;
    message.Set (world, &DroppedNotes::writeFromWake, nullptr, this);

    if (! world->ft->fSendMsgFromRT (world, message))
        wakePending.store (false);
}

//==============================================================================
void DroppedNotes::writeFromWake (FifoMsg* message)
{
    auto* notes = static_cast<DroppedNotes*> (message->mData);

    // Cleared before the ring is read: a report published from now on sends a new wake.
    notes->wakePending.store (false);
    notes->flush();
}

void DroppedNotes::flush()
{
    const std::lock_guard<std::mutex> lock (writing);

    if (! closed)
        writeReady();

    // A wake that a world took with it at its end would keep new ones from being sent.
    wakePending.store (false);
}

void DroppedNotes::close()
{
    const std::lock_guard<std::mutex> lock (writing);

    if (! closed)
        writeReady();

    closed = true;
}

void DroppedNotes::writeReady()
{
    const auto read = published.read (published.getNumReady());

    read.forEach (
        [this] (int index)
        {
            const auto& report = reports[(size_t) index];
            char cause[160];
            describe (report.cause, report.node, report.definition, cause, sizeof (cause));

            if (report.count == 1)
                logFormatted (&logger, "Note %d dropped: %s\n", (int) report.key, cause);
            else
                logFormatted (&logger, "%d notes dropped in one server block; the first, note %d: %s\n",
                              (int) report.count, (int) report.key, cause);
        });

    // Blocks whose reports found the ring full: their notes in one count.
    if (const int32_t missed = uncounted.exchange (0, std::memory_order_relaxed); missed > 0)
        logFormatted (&logger, "%d more notes dropped in server blocks not listed\n", (int) missed);
}

void DroppedNotes::describe (Cause cause, int32_t node, const char* definition, char* text, size_t size) noexcept
{
    switch (cause)
    {
        case Cause::noDefinition:
            std::snprintf (text, size, "the server has no synth definition %s", definition);
            break;
        case Cause::noVoice:
            std::snprintf (text, size, "the server made no voice for it");
            break;
        case Cause::noGroup:
            std::snprintf (text, size, "its voice group %d is gone", (int) node);
            break;
        case Cause::notAGroup:
            std::snprintf (text, size, "its voice group %d is a synth, not a group", (int) node);
            break;
    }
}
