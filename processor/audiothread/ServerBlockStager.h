#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/PendingMidiEvent.h"
#include "engine/SC_PluginAudioDriver.h"
#include "engine/ServerLayout.h"

#include <array>
#include <memory>

class NodeContainer;
class OverrunMute;
struct ServerHandle;

//==============================================================================
/** Cuts host blocks of any length into the server's 64-sample blocks. Runs on the audio
    thread, inside processBlock and under the server lock; prepareToPlay resets it on the
    host's thread while no block runs.

    It holds the staging buffers, the block phase and the MIDI events of the server block
    being filled. Each time 64 samples are staged it runs one server block: the pending
    events go to the voice tables in order, then the driver step turns the input staging
    into the output staging, which the following host samples return one block later.
*/
class ServerBlockStager
{
public:
    static constexpr int blockSize = ServerLayout::blockSize;
    static constexpr int numStagingChannels = ServerLayout::numStagingChannels;
    static constexpr int numStagedInputs = ServerLayout::numInputChannels;
    static constexpr int maxPendingMidi = 1024;

    using StagingBuffer = SC_PluginAudioDriver::StagingBuffer;

    /** The host buffer's channel for each staging channel, -1 where there is none: an
        input without one stages zeros, an output without one is not copied anywhere.
    */
    struct HostChannels
    {
        int inputs[numStagedInputs];
        int outputs[numStagingChannels];
    };

    //==============================================================================
    /** A stager that reaches the server through @p handle, hands MIDI to the voices of
        @p nodeContainer unless @p mute is on; all three must outlive it.
    */
    ServerBlockStager (ServerHandle& handle, const std::unique_ptr<NodeContainer>& nodeContainer,
                       const OverrunMute& mute) noexcept;

    /** Trace lines for every dispatched event, naming @p owner (the processor). */
    void setTracing (const void* owner, bool on) noexcept;

    /** Empties the staging, the pending events and the phase: the first 64 samples that
        follow are zeros. The play state seen last is forgotten too.
    */
    void reset() noexcept;

    /** Lines server blocks up with multiples of 64 on the host's timeline when playback
        starts: the phase becomes the low six bits of @p timeInSamples.
    */
    void followTransport (bool playing, juce::Optional<int64_t> timeInSamples) noexcept;

    /** Stages one host block: its inputs and MIDI go in, the staged outputs come back in
        @p buffer's place, and a server block runs each time 64 samples are staged. A
        server block that threw in an earlier call runs first, once more, without the
        events it dropped. Exceptions of a server block pass through, leaving the host
        samples from that point on as they were.

        Returns the output staging channels whose host channel received samples the
        server wrote, bit k for staging channel k, each host channel named once (by the
        last staging channel matched to it). Every other host channel holds zeros.

        With @p bypassed the server runs as ever, but the "Output" pair returns the
        "Input" pair one server block late in place of the server's output, so the host
        hears the same latency and the server's timeline goes on; the returned channels
        are then those that received the delayed input.
    */
    uint32_t stageHostBlock (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi,
                             const HostChannels& channels, bool bypassed = false);

    /** Performs one server block from the input staging to the output staging, the
        pending events first. The events are dropped also when a voice operation throws.
    */
    void runServerBlock();

    //==============================================================================
    /** Input channels of the next server block; a caller that runs blocks itself may
        fill them.
    */
    StagingBuffer& getInputStaging() noexcept { return inputStaging; }

    /** Output channels of the last server block. */
    const StagingBuffer& getOutputStaging() const noexcept { return outputStaging; }

    /** Samples of the current server block already staged, 0 to 64 (64: its run threw). */
    int getBlockPhase() const noexcept { return blockPhase; }

    /** MIDI events waiting for the next server block. */
    int getNumPendingMidi() const noexcept { return pendingMidiCount; }

private:
    //==============================================================================
    /** The output staging channels whose copy stands, bit k for staging channel k: of
        several matched to one host channel, the last.
    */
    static uint32_t lastCopiesOf (const int (&outputs)[numStagingChannels]) noexcept;

    static_assert (numStagingChannels == 8, "the match is compared as a table of eight");

    // Bypassed, staging channels 0 and 1 (the "Output" pair) carry input channels 0 and 1.
    static constexpr int numBypassedChannels = 2;
    static constexpr uint32_t bypassedOutputs = (1u << numBypassedChannels) - 1;

    // Inline: it runs once or twice per host block, where its call would cost as much as its loops.
    inline uint32_t stageRun (juce::AudioBuffer<float>& buffer, const HostChannels& channels, uint32_t sources,
                              bool hostWasClear, bool bypassed, int hostStart, int numSamples);
    void collectMidi (juce::MidiBufferIterator& next, const juce::MidiBufferIterator& end, int hostStart,
                      int numSamples);
    void dispatchPendingMidi (int count);

    ServerHandle& serverHandle;
    const std::unique_ptr<NodeContainer>& nodeContainer;
    const OverrunMute& overrunMute;
    const void* traceOwner = nullptr;
    bool tracing = false;

    alignas (16) StagingBuffer inputStaging{};
    alignas (16) StagingBuffer outputStaging{};
    uint32_t writtenOutputs = 0; // output staging channels the last block wrote; the rest are zeros
    int lastCopiesMatch[numStagingChannels]{ -2, -2, -2, -2, -2, -2, -2, -2 }; // none: the first call works it out
    uint32_t lastCopies = 0;                                                   // lastCopiesOf (lastCopiesMatch)
    int32_t blockPhase = 0;
    bool wasPlaying = false;
    std::array<PendingMidiEvent, maxPendingMidi> pendingMidi{};
    std::array<PendingMidiEvent, maxPendingMidi> midiSortScratch{};
    int32_t pendingMidiCount = 0;

    JUCE_DECLARE_NON_COPYABLE (ServerBlockStager)
};
