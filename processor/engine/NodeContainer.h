#pragma once

#include <juce_core/juce_core.h>

#include "PendingMidiEvent.h"
#include "ServerLayout.h"

#include <unordered_map>
#include <vector>

struct ControlSettingList;
struct ServerHandle;
struct World;

//==============================================================================
/** Which record a node entry is. */
enum class NodeKind : int32_t
{
    Group = 0,
    Synth = 1,
    Voices = 2
};

/** One entry of the node tree: a group (a groupnode is exactly this). */
struct NodeDescription
{
    /** Server node ID, the entry's nodeid. */
    int32_t nodeID = 0;

    /** ID of the group the node is created in. */
    int32_t parentID = 0;

    /** Which record the entry is; its owner destroys it as that record. */
    NodeKind kind = NodeKind::Group;

    /** Whether the server made this entry's node when the tree was created. */
    bool made = false;

    /** Whether the entry lies inside a group with a reserved ID, at any depth (set when
        the tree is read): that group is never made, so nothing inside it has a group of the
        tree to live in.
    */
    bool insideRefusedGroup = false;

    /** Whether the entry names a reserved ID, or sits in a group of one: -1 would name
        whichever node the server made last, 0 and 1 the groups the tree lives in.
    */
    bool hasReservedID() const noexcept
    {
        return ServerLayout::isReservedNodeID (nodeID) || parentID < ServerLayout::mainGroupID;
    }

    /** Whether the entry is never made: it has a reserved ID or lies inside a group that has. */
    bool isRefused() const noexcept { return insideRefusedGroup || hasReservedID(); }
};

/** A single synth (an fxnode). */
struct SynthNodeDescription : NodeDescription
{
    /** Bytes of the synth definition name, zero-filled: the server compares names as
        32-bit words, so the array always ends in zero bytes.
    */
    static constexpr size_t synthNameSize = 127;

    /** Creates the entry's synth with its bus mappings, then its values; returns the
        node's ID, or 0 when nothing was made.
    */
    int32_t createSynth (ServerHandle& handle) const;

    /** Adds the entry's bus mappings, then its values, each in its map's order: the
        settings every synth of the entry starts with.
    */
    void addSettings (ControlSettingList& list) const;

    /** Control index → value, for controls whose value differs from their default. */
    std::unordered_map<int, float> controlValues;

    /** Control index → control bus the control follows. */
    std::unordered_map<int, int> busMappings;

    /** The synth definition's name. */
    char synthName[synthNameSize] {};
};

/** A voice group played from MIDI (a notenode); nodeID is the voice group's ID. */
struct VoiceTable : SynthNodeDescription
{
    static constexpr int numKeys = 128;

    int32_t noteLow = 0;
    int32_t noteHigh = 127;
    int32_t freqIdx = -1;
    int32_t ampIdx = -1;
    int32_t gateIdx = -1;
    int32_t prevFreqIdx = -1;
    int32_t bpmIdx = -1;

    /** Control index → control bus, read once when a note starts. */
    std::unordered_map<int, int> latchedMappings;

    bool legato = false;
    bool pitched = true;

    /** Frequency of the last note started. */
    float lastFreq = 0.0f;

    /** The node playing each key, 0 for none. */
    int32_t nodeByKey[numKeys] {};

    /** The legato voice's node, 0 for none. */
    int32_t monoNode = 0;

    /** Keys holding the legato voice. */
    int32_t monoHeld = 0;

    /** The legato voice waits for a deferred release. */
    bool pendingRelease = false;

    //==============================================================================
    /** Starts a voice for @p key with @p velocity (0 to 1), or, in legato, glides the
        sounding voice to it. Keys outside noteLow to noteHigh are ignored.
    */
    void noteOn (ServerHandle& handle, int key, float velocity);

    /** Releases the voice of @p key; the legato voice's last release is deferred. */
    void noteOff (ServerHandle& handle, int key);

    /** Releases every voice at once, the legato voice included. */
    void allNotesOff (ServerHandle& handle);

    /** Carries out a deferred legato release, once every event of its offset was handled. */
    void flushPendingRelease (ServerHandle& handle);

    /** Frees every voice's server node at once, without a release, and forgets the keys
        and the legato voice: the overrun mute's cut. Needs a world.
    */
    void freeAllVoices (World* world);
};

//==============================================================================
/** The node tree as installed in the server: every entry in pre-order (a group before
    what is inside it), and the voice tables among them.
*/
class NodeContainer
{
public:
    NodeContainer() = default;
    ~NodeContainer();

    /** Destroys the entries and the container; its server nodes are left to the caller. */
    static void deleteContainer (NodeContainer* container);

    /** Destroys every entry as the record its kind names, and empties both lists. */
    void freeNodeEntries();

    /** Appends an entry, taking ownership; voice tables are also listed in voices. */
    void append (NodeDescription* entry);

    /** Frees the server nodes of the entries that were made, last first, never group 1 or
        the root.
    */
    void freeServerNodes (World* world);

    /** Creates the entries' groups and synths in order and marks each that the server
        made. An entry that names a reserved ID, or sits in a group of one, is refused with
        everything inside it, in one log line that counts them; exceptions pass through.
    */
    void createServerNodes (ServerHandle& handle);

    /** Hands one MIDI action to every voice table that is not refused, in the container's
        order: the single place where the server block reaches the voices. @p key and @p velocity (0 to 1)
        matter for note-ons and releases.
    */
    void dispatchToVoices (ServerHandle& handle, MidiVoiceAction action, int key, float velocity);

    /** Lets every voice table carry out a release it deferred until all events of one
        sample offset were handled.
    */
    void flushPendingReleases (ServerHandle& handle);

    /** Every entry in tree pre-order; owned by the container. */
    std::vector<NodeDescription*> nodes;

    /** The voice tables among nodes, in the same order; not owned. */
    std::vector<VoiceTable*> voices;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NodeContainer)
};

/** Frees one server node by ID when it exists and is not the root group. */
void freeServerNode (World* world, int32_t nodeID);
