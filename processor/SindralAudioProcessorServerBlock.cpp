// The 64-sample server block: MIDI to the voices in a fixed order, then the driver step.
#include "SindralAudioProcessor.h"

#include "engine/Logging.h"
#include "engine/SC_PluginAudioDriver.h"

#include <SC_World.h>

#include <utility>

namespace
{
    // Maps MIDI velocity 0 to 127 onto 0 to 1. For example, a velocity of 100 becomes about 0.787.
    constexpr float velocityScale = 1.0f / 127.0f;
}

void SindralAudioProcessor::runServerBlock()
{
    // Taken before the dispatch: when a voice operation throws, the block's events are
    // dropped, so the block can run again without failing on them once more.
    const int count = std::exchange (pendingMidiCount, 0);

    if (count > 0)
    {
        // The loop below flushes releases only when the next event's offset differs, so events
        // sharing an offset must sit next to each other after sorting.
        sortPendingMidi (pendingMidi.data(), count, midiSortScratch.data());

        // Without a container, or while muted, the events are still consumed, because the count
        // was already reset, and they are dropped.
        if (nodeContainer != nullptr && ! muted.load())
            dispatchPendingMidi (count);
    }

    World* world = serverHandle.world;

    // With no driver the output staging is cleared, so the block yields silence instead of stale
    // samples.
    if (auto* driver = SC_PluginAudioDriver::of (world))
        driver->Run (inputStaging, outputStaging);
    else
        SC_PluginAudioDriver::clearOutputs (outputStaging);
}

void SindralAudioProcessor::dispatchPendingMidi (int count)
{
    World* world = serverHandle.world;

    for (int i = 0; i < count; ++i)
    {
        const auto& event = pendingMidi[(size_t) i];

        if (tracing)
            logFormatted (&logger, "[%p] midi %02x %d %d at %d\n", (void*) this, event.data[0], event.data[1],
                          event.data[2], event.offset);

        if (world != nullptr)
        {
            // Places the voice operation at the event's sample within the block. The offset goes
            // back to 0 after the loop so later work in the block is not shifted.
            world->mSampleOffset = event.offset;
            world->mSubsampleOffset = 0.0f;
        }

        const auto action = classifyMidiEvent (event);

        if (action != MidiVoiceAction::ignore)
            nodeContainer->dispatchToVoices (serverHandle, action, event.data[1], event.data[2] * velocityScale);

        // With offsets 3, 3 and 10, releases are flushed after the second event and after the
        // third.
        const bool lastAtOffset = i + 1 == count || pendingMidi[(size_t) i + 1].offset != event.offset;

        if (lastAtOffset)
            nodeContainer->flushPendingReleases (serverHandle);
    }

    if (world != nullptr)
    {
        world->mSampleOffset = 0;
        world->mSubsampleOffset = 0.0f;
    }
}

// Returns false without calling the work when there is no world or the world is not running. A
// thrown exception is logged and still counts as having run. The lock keeps the work from
// interleaving with the audio callback.
bool SindralAudioProcessor::runOnWorld (std::function<void()> work)
{
    const juce::ScopedLock lock (serverLock);

    if (serverHandle.world == nullptr || ! serverHandle.world->mRunning)
        return false;

    try
    {
        work();
    }
    catch (const std::exception& e)
    {
        logFormatted (&logger, "!!! Catching exception on world thread: %s\n", e.what());
    }

    return true;
}
