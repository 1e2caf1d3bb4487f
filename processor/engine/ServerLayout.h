#pragma once

/** The fixed shape of the in-process server: its block, its hardware channels and the
    processor's staging channels between host and server.
*/
namespace ServerLayout
{
    /** Samples per server block; the processor's latency. */
    constexpr int blockSize = 64;

    /** Input and output channels the server is booted with. */
    constexpr int numInputChannels = 4;
    constexpr int numOutputChannels = 8;

    /** Staging channels on each side (input staging channels 4 to 7 stay unused). */
    constexpr int numStagingChannels = 8;
} // namespace ServerLayout
