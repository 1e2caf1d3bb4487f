#pragma once

#include "SynthDefWriter.h"

#include <juce_data_structures/juce_data_structures.h>

#include <string>
#include <utility>
#include <vector>

/** Builds a processor state tree in code (the default state, with a node tree of
    groupnode, fxnode and notenode entries and their parameters) and writes it as the
    blob a host saves, so tests and tools make their state fixtures without opaque files.

        StateBuilder state;
        auto synth = state.addSynth (1001, sawDefinition);
        state.setParameter (synth, "cutoff", 800.0);
        state.mapParameter (synth, "gate", 5);
        state.setControlBus (5, 0.0);
        state.writeBlob ("/tmp/state.bin");
*/
class StateBuilder
{
public:
    /** A new processor's default state with the built-in server options (no user settings). */
    StateBuilder();

    //==============================================================================
    /** Appends a groupnode to @p parent (the rootnode when invalid). */
    juce::ValueTree addGroup (int nodeID, juce::ValueTree parent = {});

    /** Appends an fxnode carrying @p definition, with one parameter per control. */
    juce::ValueTree addSynth (int nodeID, const SynthDefWriter& definition, juce::ValueTree parent = {});

    /** Appends a notenode carrying @p definition that plays the keys of @p noteRange. */
    juce::ValueTree addVoices (int nodeID, const SynthDefWriter& definition, const juce::String& noteRange = "0 127",
                               juce::ValueTree parent = {});

    /** Appends a synth entry of @p type with the given definition bytes and name. */
    juce::ValueTree addSynthEntry (const juce::Identifier& type, int nodeID, const juce::MemoryBlock& blob,
                                   const juce::String& synthName, juce::ValueTree parent = {});

    //==============================================================================
    /** Sets pCurrentValue of the parameter named @p name of @p node. */
    static void setParameter (juce::ValueTree node, const juce::String& name, double value);

    /** Maps the parameter named @p name of @p node to control bus @p bus. */
    static void mapParameter (juce::ValueTree node, const juce::String& name, int bus, bool latch = false);

    /** Sets control bus @p bus's normalised value, and its range text when given. */
    void setControlBus (int bus, double normalisedValue, const juce::String& range = {});

    /** Sets a property of the server options (srvRoot). */
    void setServerOption (const juce::Identifier& property, const juce::var& value);

    //==============================================================================
    juce::ValueTree& getState() noexcept { return state; }
    juce::ValueTree getRootNode() const { return state.getChildWithName ("rootnode"); }

    /** The state as the blob getStateInformation writes. */
    juce::MemoryBlock toBlob() const;

    /** Writes toBlob() to @p path; returns false on failure. */
    bool writeBlob (const std::string& path) const;

private:
    juce::ValueTree parentOrRoot (juce::ValueTree parent) const;

    juce::ValueTree state;
};
