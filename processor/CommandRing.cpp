// The command ring between the state thread and the audio thread.
#include "CommandRing.h"

CommandRing::CommandRing() : commandSlots ((size_t) capacity) {}

bool CommandRing::push (std::unique_ptr<ProcessorCommand> command)
{
    const auto write = commandFifo.write (1);

    if (write.blockSize1 < 1)
        return false;

    commandSlots[(size_t) write.startIndex1] = std::move (command);
    return true;
}

void CommandRing::deleteCommands() noexcept
{
    for (auto& slot : commandSlots)
        slot.reset();
}
