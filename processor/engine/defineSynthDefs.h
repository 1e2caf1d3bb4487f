#pragma once

#include <juce_core/juce_core.h>

struct World;

/** Checks a definition file against the server's unit table (SynthDefChecker) and reports a
    refused one with the server's print function. Takes no lock: it reads only the unit
    table, which changes at boot alone. Returns whether the file may be defined.
*/
bool checkSynthDefs (const juce::MemoryBlock& bytes);

/** Defines in @p world the synth definitions of a file that checkSynthDefs passed,
    replacing those of the same names. Returns whether at least one definition was defined.
    The caller holds the server lock.
*/
bool defineCheckedSynthDefs (World* world, const juce::MemoryBlock& bytes);

/** checkSynthDefs, then defineCheckedSynthDefs. The caller holds the server lock. */
bool defineSynthDefs (World* world, const juce::MemoryBlock& bytes);
