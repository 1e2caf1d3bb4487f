#pragma once

#include <juce_core/juce_core.h>

#include "ServerLayout.h"

class BufferSamples;
class DroppedNotes;
class SuperLogger;
struct Node;
struct OSC_Packet;
struct World;

//==============================================================================
/** One control setting for a new synth: a value, or a mapping to a control bus. */
struct ControlSetting
{
    /** Index of the control in the synth definition. */
    int32_t controlIndex = 0;

    /** The value to set when bus is negative. */
    float value = 0.0f;

    /** Below 0: set the control to value; 0 or more: map the control to this control bus. */
    int32_t bus = ServerLayout::unmappedBus;
};

/** The settings of one new synth, in the order they are added; what comes after the
    400th is dropped. It lives on the caller's stack, so building one allocates nothing.
*/
struct ControlSettingList
{
    /** Maps a control to a control bus. */
    void addMapping (int32_t controlIndex, int32_t bus) noexcept { add ({ controlIndex, 0.0f, bus }); }

    /** Sets a control to a value. */
    void addValue (int32_t controlIndex, float value) noexcept
    {
        add ({ controlIndex, value, ServerLayout::unmappedBus });
    }

    ControlSetting settings[ServerLayout::maxSettings];
    int count = 0;

private:
    void add (const ControlSetting& setting) noexcept
    {
        if (count < ServerLayout::maxSettings)
            settings[count++] = setting;
    }
};

//==============================================================================
/** Finds a node of the running world: -1 names the node created last; an unused ID gives
    null. Throws std::invalid_argument "SC World is null" without a world.
*/
Node* findServerNode (World* world, int32_t nodeID);

//==============================================================================
/** The processor's way into the running server: its world, its logger and its lock.

    Every operation runs on the calling thread and expects the caller to hold the lock
    (processBlock, prepareToPlay or a function run on the world).
*/
struct ServerHandle
{
    ServerHandle (SuperLogger* loggerToUse, juce::CriticalSection& serverLockToUse) noexcept :
        logger (loggerToUse), lock (serverLockToUse)
    {
    }

    //==============================================================================
    /** Appends a new group to the tail of a parent group. A parent that is missing or not
        a group throws; a failed creation (ID taken, no memory) is silent. Returns whether
        the group was made.
    */
    bool newGroup (int32_t parentID, int32_t newID);

    /** Why newSynth made nothing. */
    enum class SynthFailure
    {
        none,
        noDefinition, // the world has no definition of the name
        noNode,       // the server made no node: the ID is taken, or no memory for it
    };

    /** Creates a synth of the named definition (zero-filled to a multiple of 4 bytes) with
        the given settings and appends it to the parent group; a parent ID of 0 leaves it
        outside every group. Returns the node's ID, or 0 when nothing was made: then a log
        line says why, or, when @p failure is given, it receives the cause and nothing is
        logged (the audio thread reports its own way).
    */
    int32_t newSynth (const char* synthDefName, int32_t nodeID, int32_t parentID, const ControlSetting* settings,
                      int numSettings, SynthFailure* failure = nullptr);

    /** Sets a control of a synth, or of every synth below a group; ends a bus mapping.
        Indices outside the definition's controls are ignored.
    */
    void setNodeControl (int32_t nodeID, int32_t controlIndex, float value);

    /** Writes a control bus and stamps it with the current block; an invalid bus is a
        log line. Does nothing without a world.
    */
    void setControlBus (int32_t bus, float value);

    /** Replaces a buffer's contents with interleaved samples; a rate not above 0 means
        the world's rate. Returns false when the arguments or the allocation fail.
    */
    bool setBuffer (int32_t bufferNumber, int32_t numChannels, int32_t numFrames, const float* interleavedSamples,
                    double sampleRate);

    /** Replaces a buffer's contents with @p samples, taking them over without a copy (they
        are empty afterwards); a rate not above 0 means the world's rate. Returns false, and
        leaves the samples with the caller, when the buffer number or the samples fail.
    */
    bool takeBuffer (int32_t bufferNumber, BufferSamples& samples, double sampleRate);

    /** Performs one OSC packet or bundle from outside on the world: checks it, dumps it when
        the world's dump mode is on, and queues it for the next server block, each nested
        bundle on its own. Takes the lock without waiting: a busy lock, no running world or a
        malformed packet drops it. @p data may be reused by the caller afterwards. Returns
        true when the packet record (malloc'd) was taken: handed to the server or freed;
        false when the caller keeps it and frees it.
    */
    bool handleOscPacket (int size, char* data, OSC_Packet* packet);

    //==============================================================================
    /** Largest number of samples a buffer may hold. */
    static constexpr int64_t maxBufferSamples = 67108864;

    /** Size of the packet buffer that carries a new synth's settings. */
    static constexpr int settingsPacketSize = 8192;

    //==============================================================================
    /** The owning processor's logger. */
    SuperLogger* logger;

    /** The running world; null while none exists. */
    World* world = nullptr;

    /** Where the voices report the notes they drop; the processor sets it, and it outlives
        the world. Null: each note is a log line of its own.
    */
    DroppedNotes* droppedNotes = nullptr;

    /** The processor's recursive server lock. */
    juce::CriticalSection& lock;

    JUCE_DECLARE_NON_COPYABLE (ServerHandle)
};
