#pragma once

#include <juce_core/juce_core.h>

struct World;

/** Defines the synth definitions of one definition file in @p world, replacing those of
    the same names. The file is checked first (SynthDefChecker); a file the checker refuses
    is reported with the server's print function and nothing of it is read. Returns whether
    at least one definition was defined. The caller holds the server lock.
*/
bool defineSynthDefs (World* world, const juce::MemoryBlock& bytes);
