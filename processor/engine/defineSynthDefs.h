#pragma once

#include <juce_core/juce_core.h>

struct GraphDef;
struct World;

/** Checks a definition file against the server's unit table (SynthDefChecker) and reports a
    refused one with the server's print function. Takes no lock: it reads only the unit
    table, which changes at boot alone. Returns whether the file may be defined.
*/
bool checkSynthDefs (const juce::MemoryBlock& bytes);

/** checkSynthDefs on bytes held elsewhere. */
bool checkSynthDefs (const void* data, size_t size);

/** Reads the definitions of a file that checkSynthDefs passed, each one padded as
    alignGraphDefList pads, and returns them in front of @p list (which they are prepended
    to, as the server's reader does). Allocates: call it off the audio thread.
*/
GraphDef* readCheckedSynthDefs (World* world, const void* data, size_t size, GraphDef* list);

/** Defines every definition of a list that readCheckedSynthDefs returned that the world's
    table can take, replacing those of the same names; frees the others with a log line.
    The caller holds the server lock or runs in the world's block.
*/
void defineSynthDefList (World* world, GraphDef* list);

/** Defines in @p world the synth definitions of a file that checkSynthDefs passed,
    replacing those of the same names. Returns whether at least one definition was defined.
    The caller holds the server lock.
*/
bool defineCheckedSynthDefs (World* world, const juce::MemoryBlock& bytes);

/** checkSynthDefs, then defineCheckedSynthDefs. The caller holds the server lock. */
bool defineSynthDefs (World* world, const juce::MemoryBlock& bytes);
