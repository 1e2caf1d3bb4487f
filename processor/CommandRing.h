#pragma once

#include <juce_core/juce_core.h>

#include "engine/Command.h"

#include <exception>
#include <memory>
#include <vector>

class SindralAudioProcessor;

//==============================================================================
/** The one channel from the state thread to the audio thread: state edits that the next
    host block applies. The state thread pushes (one producer), the audio thread runs what
    is ready inside processBlock under the server lock (one consumer), and prepareToPlay
    resets it on the host's thread while no block runs.

    The ring holds 1024 owning slots indexed by a juce::AbstractFifo, so at most 1023
    commands wait at a time. A slot keeps its command after it ran; the next write into
    that slot deletes it, so the audio thread never frees memory.
*/
class CommandRing
{
public:
    using ProcessorCommand = Command<SindralAudioProcessor>;

    /** Slots of the ring; one less command than this fits. */
    static constexpr int capacity = 1024;

    CommandRing();

    //==============================================================================
    /** State thread: queues @p command; when the ring is full it is deleted and the
        change is lost. Returns whether it was queued.
    */
    bool push (std::unique_ptr<ProcessorCommand> command);

    /** Audio thread: runs every ready command in order with @p owner and marks them all
        read. A command that throws costs only itself: @p onFailure gets its exception,
        and the commands after it still run (an edit of a freed node must not hold back
        the edits of live ones that follow it).
    */
    template <typename FailureHandler>
    void executeReady (SindralAudioProcessor& owner, FailureHandler&& onFailure)
    {
        // Reading none would mark none read: the usual block has nothing to do here.
        const int numReady = commandFifo.getNumReady();

        if (numReady <= 0)
            return;

        const auto read = commandFifo.read (numReady);

        read.forEach (
            [this, &owner, &onFailure] (int index)
            {
                if (auto& command = commandSlots[(size_t) index])
                {
                    try
                    {
                        command->execute (owner);
                    }
                    catch (const std::exception& e)
                    {
                        onFailure (e);
                    }
                }
            });
    }

    /** Commands waiting for the next host block. */
    int getNumReady() const noexcept { return commandFifo.getNumReady(); }

    /** Drops the commands that have not run yet (both positions back to 0). */
    void reset() noexcept { commandFifo.reset(); }

    /** Deletes every command the slots still hold. */
    void deleteCommands() noexcept;

private:
    std::vector<std::unique_ptr<ProcessorCommand>> commandSlots;
    juce::AbstractFifo commandFifo{ capacity };

    JUCE_DECLARE_NON_COPYABLE (CommandRing)
};
