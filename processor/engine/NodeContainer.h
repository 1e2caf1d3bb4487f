#pragma once

#include <juce_core/juce_core.h>

/** The node tree as installed in the server. */
class NodeContainer
{
public:
    NodeContainer() = default;

    /** Deletes a container; its server nodes are left to the caller. */
    static void deleteContainer (NodeContainer* container) { delete container; }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NodeContainer)
};
