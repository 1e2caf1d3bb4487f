// Host blocks staged into 64-sample server blocks, one server block late, and the server
// block itself: MIDI to the voices in a fixed order, then the driver step.
#include "audiothread/ServerBlockStager.h"

#include "audiothread/OverrunMute.h"
#include "audiothread/equalChannelTables.h"
#include "engine/DroppedNotes.h"
#include "engine/Logging.h"
#include "engine/NodeContainer.h"
#include "engine/ServerHandle.h"

#include <SC_World.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace
{
    constexpr int maxMidiBytes = 3;
    constexpr float velocityScale = 1.0f / 127.0f;
} // namespace

ServerBlockStager::ServerBlockStager (ServerHandle& handle, const std::unique_ptr<NodeContainer>& container,
                                      const OverrunMute& mute) noexcept :
    serverHandle (handle),
    nodeContainer (container), overrunMute (mute)
{
}

void ServerBlockStager::setTracing (const void* owner, bool on) noexcept
{
    traceOwner = owner;
    tracing = on;
}

void ServerBlockStager::reset() noexcept
{
    blockPhase = 0;
    pendingMidiCount = 0;
    wasPlaying = false;
    std::memset (inputStaging, 0, sizeof (inputStaging));
    std::memset (outputStaging, 0, sizeof (outputStaging));
    writtenOutputs = 0;
}

void ServerBlockStager::followTransport (bool playing, juce::Optional<int64_t> timeInSamples) noexcept
{
    if (playing && ! wasPlaying && timeInSamples)
        blockPhase = (int32_t) ((uint64_t) *timeInSamples & (blockSize - 1));

    wasPlaying = playing;
}

//==============================================================================
uint32_t ServerBlockStager::lastCopiesOf (const int (&outputs)[numStagingChannels]) noexcept
{
    // Where several staging channels share a host channel the last one's copy stands.
    uint32_t sources = 0;
    uint64_t taken = 0;

    for (int k = numStagingChannels; --k >= 0;)
    {
        const int ch = outputs[k];
        bool isLast = ch >= 0 && (ch >= 64 || (taken & (uint64_t{ 1 } << ch)) == 0);

        for (int j = k + 1; j < numStagingChannels && isLast && ch >= 64; ++j)
            isLast = outputs[j] != ch;

        taken |= isLast && ch < 64 ? uint64_t{ 1 } << ch : 0;
        sources |= isLast ? 1u << k : 0u;
    }

    return sources;
}

uint32_t ServerBlockStager::stageHostBlock (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi,
                                            const HostChannels& channels, bool bypassed)
{
    // A server block that threw last time runs before anything new is staged, without the
    // events it dropped. It gets this one more go: should it throw again, it is given up
    // as silence rather than retried in every call.
    if (blockPhase >= blockSize)
    {
        blockPhase = 0;
        SC_PluginAudioDriver::clearOutputs (outputStaging);
        writtenOutputs = 0;
        runServerBlock();
    }

    // The output match rarely changes between calls.
    if (! equalChannelTables (channels.outputs, lastCopiesMatch))
    {
        lastCopies = lastCopiesOf (channels.outputs);
        std::copy (std::begin (channels.outputs), std::end (channels.outputs), std::begin (lastCopiesMatch));
    }

    // A buffer JUCE marks as clear holds zeros wherever this call has not written yet.
    const bool hostWasClear = buffer.hasBeenCleared();
    const int n = buffer.getNumSamples();
    auto nextEvent = midi.cbegin();
    const auto lastEvent = midi.cend();
    uint32_t delivered = 0;

    for (int pos = 0; pos < n;)
    {
        const int m = juce::jmin (blockSize - blockPhase, n - pos);
        delivered |= stageRun (buffer, channels, lastCopies, hostWasClear, bypassed, pos, m);

        if (nextEvent != lastEvent)
            collectMidi (nextEvent, lastEvent, pos, m);

        blockPhase += m;

        if (blockPhase == blockSize)
        {
            runServerBlock();
            blockPhase = 0;
        }

        pos += m;
    }

    return delivered;
}

uint32_t ServerBlockStager::stageRun (juce::AudioBuffer<float>& buffer, const HostChannels& channels, uint32_t sources,
                                      bool hostWasClear, bool bypassed, int hostStart, int numSamples)
{
    const int p = blockPhase;
    const size_t bytes = sizeof (float) * (size_t) numSamples;

    // The input staging holds the samples of one server block ago at these positions until
    // the copy below overwrites them: the bypassed output, as late as the server's.
    alignas (16) float delayed[numBypassedChannels][blockSize];

    if (bypassed)
        for (int k = 0; k < numBypassedChannels; ++k)
            std::memcpy (delayed[k], &inputStaging[k][p], bytes);

    for (int k = 0; k < numStagedInputs; ++k)
    {
        if (channels.inputs[k] >= 0)
            std::memcpy (&inputStaging[k][p], buffer.getReadPointer (channels.inputs[k], hostStart), bytes);
        else
            std::memset (&inputStaging[k][p], 0, bytes);
    }

    // Output staging channels the server left silent give the same zeros as host channels
    // without a match, so only the written ones are copied and every other host channel
    // is cleared, or left as it is when it is clear already.
    const uint32_t copied = sources & (bypassed ? bypassedOutputs : writtenOutputs);

    if (! hostWasClear)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        {
            bool isCopied = false;

            for (uint32_t bits = copied; bits != 0 && ! isCopied; bits &= bits - 1)
                isCopied = channels.outputs[__builtin_ctz (bits)] == ch;

            if (! isCopied)
                std::memset (buffer.getWritePointer (ch, hostStart), 0, bytes);
        }
    }

    for (uint32_t bits = copied; bits != 0; bits &= bits - 1)
    {
        const int k = __builtin_ctz (bits);
        const float* source = bypassed ? delayed[k] : &outputStaging[k][p];
        std::memcpy (buffer.getWritePointer (channels.outputs[k], hostStart), source, bytes);
    }

    return copied;
}

void ServerBlockStager::collectMidi (juce::MidiBufferIterator& next, const juce::MidiBufferIterator& end, int hostStart,
                                     int numSamples)
{
    for (; next != end; ++next)
    {
        const auto event = *next;

        if (event.samplePosition >= hostStart + numSamples)
            return;

        if (event.numBytes > maxMidiBytes || pendingMidiCount >= maxPendingMidi)
            continue;

        // The sort, the classification and the dispatch read the key and the velocity
        // whatever the size: a reused slot must not hand them the previous event's bytes.
        auto& pending = pendingMidi[(size_t) pendingMidiCount++];
        std::memset (pending.data, 0, sizeof (pending.data));
        std::memcpy (pending.data, event.data, (size_t) event.numBytes);
        pending.size = event.numBytes;
        pending.offset = blockPhase + (juce::jmax (event.samplePosition, hostStart) - hostStart);
    }
}

//==============================================================================
void ServerBlockStager::runServerBlock()
{
    // Taken before the dispatch: when a voice operation throws, the block's events are
    // dropped, so the block can run again without failing on them once more.
    const int count = std::exchange (pendingMidiCount, 0);
    World* const world = serverHandle.world;

    // Without a world (a failed reboot keeps the node tree it had) the voices have no server
    // to play in: the events go as they go while muted, and the block is silent.
    if (count > 0 && nodeContainer != nullptr && world != nullptr && ! overrunMute.isMuted())
    {
        sortPendingMidi (pendingMidi.data(), count, midiSortScratch.data());
        dispatchPendingMidi (count);
    }

    if (auto* droppedNotes = serverHandle.droppedNotes)
        droppedNotes->endBlock (world);

    if (auto* driver = SC_PluginAudioDriver::of (serverHandle.world))
    {
        writtenOutputs = driver->Run (inputStaging, outputStaging);
    }
    else
    {
        SC_PluginAudioDriver::clearOutputs (outputStaging);
        writtenOutputs = 0;
    }
}

void ServerBlockStager::dispatchPendingMidi (int count)
{
    World* world = serverHandle.world;

    for (int i = 0; i < count; ++i)
    {
        const auto& event = pendingMidi[(size_t) i];

        if (tracing)
            logFormatted (serverHandle.logger, "[%p] midi %02x %d %d at %d\n", traceOwner, event.data[0], event.data[1],
                          event.data[2], event.offset);

        if (world != nullptr)
        {
            world->mSampleOffset = event.offset;
            world->mSubsampleOffset = 0.0f;
        }

        const auto action = classifyMidiEvent (event);

        if (action != MidiVoiceAction::ignore)
            nodeContainer->dispatchToVoices (serverHandle, action, event.data[1], event.data[2] * velocityScale);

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
