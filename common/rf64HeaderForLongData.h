#pragma once

#include <juce_core/juce_core.h>

/** The header of 104 bytes that a 32-bit floating-point WAV file of one or two channels
    needs in place of the one JUCE's writer gave it, for @p dataBytes bytes of samples; an
    empty block when JUCE's header is right.

    JUCE switches to RF64 only once the samples reach 4 GiB, but the RIFF size counts 96
    bytes more: from 4 GiB less 96 bytes of samples on (536,870,900 stereo frames), the RIFF
    size wraps around in 32 bits and the file is corrupt. This is the RF64 header JUCE
    writes above 4 GiB, of the same length, for such a file. */
juce::MemoryBlock rf64HeaderForLongData (juce::uint64 dataBytes, int numChannels, double sampleRate);
