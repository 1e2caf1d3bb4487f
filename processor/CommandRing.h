#pragma once

#include <juce_core/juce_core.h>

#include "engine/Command.h"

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
        read, also when one of them throws (the exception passes through).
    */
    void executeReady (SindralAudioProcessor& owner)
    {
        // Reading none would mark none read: the usual block has nothing to do here.
        if (const int numReady = commandFifo.getNumReady(); numReady > 0)
            execute (owner, numReady);
    }

    /** Commands waiting for the next host block. */
    int getNumReady() const noexcept { return commandFifo.getNumReady(); }

    /** Drops the commands that have not run yet (both positions back to 0). */
    void reset() noexcept { commandFifo.reset(); }

    /** Deletes every command the slots still hold. */
    void deleteCommands() noexcept;

private:
    /** Runs the first @p numReady commands in order and marks them read. */
    void execute (SindralAudioProcessor& owner, int numReady);

    std::vector<std::unique_ptr<ProcessorCommand>> commandSlots;
    juce::AbstractFifo commandFifo{ capacity };

    JUCE_DECLARE_NON_COPYABLE (CommandRing)
};
