// Host blocks staged into 64-sample server blocks, one server block late, and the server
// block itself: MIDI to the voices in a fixed order, then the driver step.
#include "audiothread/ServerBlockStager.h"

#include "audiothread/OverrunMute.h"
#include "engine/Logging.h"
#include "engine/NodeContainer.h"
#include "engine/ServerHandle.h"

#include <SC_World.h>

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
}

void ServerBlockStager::followTransport (bool playing, juce::Optional<int64_t> timeInSamples) noexcept
{
    if (playing && ! wasPlaying && timeInSamples)
        blockPhase = (int32_t) ((uint64_t) *timeInSamples & (blockSize - 1));

    wasPlaying = playing;
}

//==============================================================================
void ServerBlockStager::stageHostBlock (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi,
                                        const HostChannels& channels)
{
    // A server block that threw last time runs before anything new is staged, without the
    // events it dropped. It gets this one more go: should it throw again, it is given up
    // as silence rather than retried in every call.
    if (blockPhase >= blockSize)
    {
        blockPhase = 0;
        SC_PluginAudioDriver::clearOutputs (outputStaging);
        runServerBlock();
    }

    const int n = buffer.getNumSamples();
    auto nextEvent = midi.cbegin();
    const auto lastEvent = midi.cend();

    for (int pos = 0; pos < n;)
    {
        const int m = juce::jmin (blockSize - blockPhase, n - pos);
        stageRun (buffer, channels, pos, m);
        collectMidi (nextEvent, lastEvent, pos, m);

        blockPhase += m;

        if (blockPhase == blockSize)
        {
            runServerBlock();
            blockPhase = 0;
        }

        pos += m;
    }
}

void ServerBlockStager::stageRun (juce::AudioBuffer<float>& buffer, const HostChannels& channels, int hostStart,
                                  int numSamples)
{
    const int p = blockPhase;

    for (int k = 0; k < numStagedInputs; ++k)
    {
        if (channels.inputs[k] >= 0)
            std::memcpy (&inputStaging[k][p], buffer.getReadPointer (channels.inputs[k], hostStart),
                         sizeof (float) * (size_t) numSamples);
        else
            std::memset (&inputStaging[k][p], 0, sizeof (float) * (size_t) numSamples);
    }

    if (! buffer.hasBeenCleared())
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            std::memset (buffer.getWritePointer (ch, hostStart), 0, sizeof (float) * (size_t) numSamples);

    for (int k = 0; k < numStagingChannels; ++k)
        if (channels.outputs[k] >= 0)
            std::memcpy (buffer.getWritePointer (channels.outputs[k], hostStart), &outputStaging[k][p],
                         sizeof (float) * (size_t) numSamples);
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

        auto& pending = pendingMidi[(size_t) pendingMidiCount++];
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

    if (count > 0)
    {
        sortPendingMidi (pendingMidi.data(), count, midiSortScratch.data());

        if (nodeContainer != nullptr && ! overrunMute.isMuted())
            dispatchPendingMidi (count);
    }

    if (auto* driver = SC_PluginAudioDriver::of (serverHandle.world))
        driver->Run (inputStaging, outputStaging);
    else
        SC_PluginAudioDriver::clearOutputs (outputStaging);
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
