#pragma once

#include <juce_core/juce_core.h>

#include "PendingMidiEvent.h"

struct ServerHandle;
struct World;

/** The node tree as installed in the server. */
class NodeContainer
{
public:
    NodeContainer() = default;

    /** Deletes a container; its server nodes are left to the caller. */
    static void deleteContainer (NodeContainer* container) { delete container; }

    /** Frees the server nodes of the entries, last first, never group 1 or the root. */
    void freeServerNodes (World*) {}

    /** Creates the entries' groups and synths in order. */
    void createServerNodes (ServerHandle&) {}

    /** Hands one MIDI action to every voice table, in the container's order: the single
        place where the server block reaches the voices. @p key and @p velocity (0 to 1)
        matter for note-ons and releases.
    */
    void dispatchToVoices (ServerHandle&, MidiVoiceAction, int /*key*/, float /*velocity*/) {}

    /** Lets every voice table carry out a release it deferred until all events of one
        sample offset were handled.
    */
    void flushPendingReleases (ServerHandle&) {}

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NodeContainer)
};
