#pragma once

#include "engine/NodeContainer.h"

#include <juce_data_structures/juce_data_structures.h>

/** Appends the entries for the children of @p tree (a rootnode or groupnode) to
    @p container, recursively, placing them under @p parentID. Synth entries without a
    synthBlob or synthName, and children of other types, are skipped.
*/
void buildNodeContainer (NodeContainer& container, const juce::ValueTree& tree, int32_t parentID);
