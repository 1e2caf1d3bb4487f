#pragma once

#include <cstdint>

/** The fixed shape of the in-process server, as the processor and the server host both
    rely on it: its block and channels, the processor's staging channels, the groups it
    keeps, what its control buses carry and the floating-point mode it computes in.
*/
namespace ServerLayout
{
    //==============================================================================
    /** Samples per server block; the processor's latency. */
    constexpr int blockSize = 64;

    /** Input and output channels the server is booted with. */
    constexpr int numInputChannels = 4;
    constexpr int numOutputChannels = 8;

    /** Staging channels on each side (input staging channels 4 to 7 stay unused). */
    constexpr int numStagingChannels = 8;

    //==============================================================================
    /** The server's root group, which nothing of the processor frees. */
    constexpr int32_t rootGroupID = 0;

    /** The group that every boot creates in the root group: the node tree is built inside
        it, and a replacement of the tree never frees it.
    */
    constexpr int32_t mainGroupID = 1;

    /** IDs that no node of the tree may take: the server reads -1 as the node made last and
        makes hidden nodes below it, 0 is the root group and 1 group 1.
    */
    constexpr bool isReservedNodeID (int32_t nodeID) noexcept
    {
        return nodeID <= mainGroupID;
    }

    //==============================================================================
    /** Control buses 64 to 67: the transport, written while a play head is set. */
    constexpr int32_t tempoBus = 64;
    constexpr int32_t positionBus = 65;
    constexpr int32_t playingBus = 66;
    constexpr int32_t numeratorBus = 67;

    /** The control bus of a control that follows none: a parameter's pControlBus, and the
        bus of a control setting that carries a plain value.
    */
    constexpr int32_t unmappedBus = -1;

    /** Most control settings one new synth receives. */
    constexpr int maxSettings = 400;

    //==============================================================================
    /** The x86-64 floating-point control word's bits that the server computes with:
        flush-to-zero and denormals-are-zero.
    */
    constexpr unsigned int flushToZeroBit = 0x8000;
    constexpr unsigned int denormalsAreZeroBit = 0x40;
} // namespace ServerLayout
