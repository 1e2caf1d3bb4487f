#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** The version a new state carries. */
inline const juce::String currentStateVersion{ "K1" };

/** Adds to @p state what a new processor's state holds: the control buses, an empty node
    tree, the server options, an empty scratchpad, and the node count, version and gain.
    The server options come from @p settings (the user settings file), each falling back to
    its built-in default when the file lacks it; an empty set gives the built-in state. A
    numeric option whose text is not a whole number takes its default too, and the line
    that says so is added to @p notes.
*/
void fillDefaultState (juce::ValueTree& state, const juce::PropertySet& settings, juce::StringArray& notes);
