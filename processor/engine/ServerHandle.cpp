/*
 * Builds groups and synths, sets controls and control buses, and replaces buffer contents by
 * calling the server library directly on the world, outside its command queue. Node lookups go
 * through findServerNode, which throws when there is no world. newSynth turns the caller's
 * settings into an argument packet that the synth constructor reads as if it came from a message.
 * Both buffer methods fill the non-real-time mirror entry first, copy that record into the
 * real-time table, count a write, and only then free the old sample data.
 */
#include "ServerHandle.h"

#include "BufferSamples.h"
#include "Logging.h"

#include <SC_Graph.h>
#include <SC_GraphDef.h>
#include <SC_Group.h>
#include <SC_HiddenWorld.h>
#include <SC_Prototypes.h>
#include <SC_World.h>
#include <sc_msg_iter.h>
#include <scsynthsend.h>

#include <cstring>
#include <stdexcept>

namespace
{
    // Throws std::invalid_argument when the ID names no node or names a synth, so callers never
    // attach to a missing or non-group parent.
    Group* findParentGroup (World* world, int32_t parentID)
    {
        Node* parent = findServerNode (world, parentID);

        if (parent == nullptr)
            throw std::invalid_argument ("Node is null");

        if (! parent->mIsGroup)
            throw std::invalid_argument ("Node is not a group");

        return reinterpret_cast<Group*> (parent);
    }

    // The definition library compares names as zero-filled 32-bit words; a local copy
    // guarantees that whatever the caller's buffer holds past the name.
    struct DefinitionKey
    {
        explicit DefinitionKey (const char* name) noexcept
        {
            // Copying at most the array size minus one byte into zero-filled words keeps the last
            // byte zero. A longer name is cut short rather than left unterminated.
            std::strncpy (reinterpret_cast<char*> (words), name, sizeof (words) - 1);
        }

        int32 words[kSCNodeDefNameLen]{};
    };
} // namespace

Node* findServerNode (World* world, int32_t nodeID)
{
    if (world == nullptr)
        throw std::invalid_argument ("SC World is null");

    return World_GetNode (world, nodeID);
}

//==============================================================================
bool ServerHandle::newGroup (int32_t parentID, int32_t newID)
{
    Group* parent = findParentGroup (world, parentID);
    Group* group = nullptr;

    // A failed creation returns false without throwing. A bad parent has already thrown before
    // anything was allocated.
    if (Group_New (world, newID, &group) != kSCErr_None)
        return false;

    Group_AddTail (parent, &group->mNode);
    return true;
}

int32_t ServerHandle::newSynth (const char* synthDefName, int32_t nodeID, int32_t parentID,
                                const ControlSetting* settings, int numSettings, SynthFailure* failure)
{
    if (failure != nullptr)
        *failure = SynthFailure::none;

    if (world == nullptr)
        throw std::invalid_argument ("SC World is null");

    DefinitionKey key (synthDefName);
    GraphDef* def = World_GetGraphDef (world, key.words);

    if (def == nullptr)
    {
        if (failure != nullptr)
            *failure = SynthFailure::noDefinition;
        else
            logFormatted (logger, "Syntdef not found: %s\n", synthDefName);

        return 0;
    }

    // The parent is looked up before the node exists, so an invalid parent throws without leaving
    // an orphaned synth behind.
    Group* parent = parentID != 0 ? findParentGroup (world, parentID) : nullptr;

    scpacket<settingsPacketSize> packet;
    // The packet has one comma tag plus two tags per setting. With one value setting and one bus
    // setting that gives 5 tags, ",ifis".
    packet.maketags (2 * numSettings + 1);
    packet.addtag (',');

    for (int i = 0; i < numSettings; ++i)
    {
        const auto& setting = settings[i];
        packet.addtag ('i');
        packet.addi (setting.controlIndex);

        if (setting.bus < 0)
        {
            packet.addtag ('f');
            packet.addf (setting.value);
        }
        else
        {
            // Sixteen bytes hold "c" plus any 32-bit integer with its sign and terminator. The
            // constructor reads a string argument of this form as a mapping to that control bus.
            char busName[16];
            std::snprintf (busName, sizeof (busName), "c%d", (int) setting.bus);
            packet.addtag ('s');
            packet.adds (busName);
        }
    }

    Graph* graph = nullptr;

    // When Node_New fails, no synth exists and nothing is linked into a group.
    if (Node_New (world, &def->mNodeDef, nodeID, reinterpret_cast<Node**> (&graph)) != kSCErr_None)
    {
        if (failure != nullptr)
            *failure = SynthFailure::noNode;
        else
            logFormatted (logger, "Unable to create instance\n");

        return 0;
    }

    sc_msg_iter args ((int) packet.size(), packet.data());
    Graph_Ctor (world, def, graph, &args, true);

    // With a parent ID of 0, the synth is constructed but left outside every group.
    if (parent != nullptr)
        Group_AddTail (parent, &graph->mNode);

    return graph->mNode.mID;
}

void ServerHandle::setNodeControl (int32_t nodeID, int32_t controlIndex, float value)
{
    Node* node = findServerNode (world, nodeID);

    if (node == nullptr)
        throw std::invalid_argument ("Node is null");

    if (node->mIsGroup)
    {
        // Only the group's direct children are walked here; each one goes through Node_SetControl.
        for (Node* child = reinterpret_cast<Group*> (node)->mHead; child != nullptr; child = child->mNext)
            Node_SetControl (child, controlIndex, value);

        return;
    }

    // Negative indices become large unsigned ones, which the server ignores.
    Graph_SetControl (reinterpret_cast<Graph*> (node), (uint32) controlIndex, value);
}

void ServerHandle::setControlBus (int32_t bus, float value)
{
    if (world == nullptr)
        return;

    // A negative bus is rejected before the unsigned cast, so -1 never wraps into a large
    // valid-looking index.
    if (bus < 0 || (uint32) bus >= world->mNumControlBusChannels)
    {
        logFormatted (logger, "Invalid control bus %d; available %d\n", (int) bus, (int) world->mNumControlBusChannels);
        return;
    }

    world->mControlBus[bus] = value;
    // Stamping the bus with the current block counter marks it as written in this block.
    world->mControlBusTouched[bus] = world->mBufCounter;
}

bool ServerHandle::setBuffer (int32_t bufferNumber, int32_t numChannels, int32_t numFrames,
                              const float* interleavedSamples, double sampleRate)
{
    // The product is taken in 64 bits, so 65536 channels times 65536 frames cannot wrap to a small
    // value that passes the limit.
    if (bufferNumber < 0 || world == nullptr || (uint32) bufferNumber >= world->mNumSndBufs || numFrames <= 0 ||
        numChannels <= 0 || (int64_t) numChannels * numFrames > maxBufferSamples)
        return false;

    // The negated comparison also treats NaN as "use the world's rate".
    if (! (sampleRate > 0.0))
        sampleRate = world->mSampleRate;

    SndBuf* nrtBuffer = world->mSndBufsNonRealTimeMirror + bufferNumber;
    const SndBuf previous = *nrtBuffer;

    if (bufAlloc (nrtBuffer, numChannels, numFrames, sampleRate) != kSCErr_None)
    {
        // A failed allocation leaves the buffer as it was, not pointing at nothing.
        *nrtBuffer = previous;
        return false;
    }

    // The copy length comes from bufAlloc's sample count, which is channels times frames.
    std::memcpy (nrtBuffer->data, interleavedSamples, sizeof (float) * (size_t) nrtBuffer->samples);
    world->mSndBufs[bufferNumber] = *nrtBuffer;
    world->mSndBufUpdates[bufferNumber].writes++;
    // The old data is freed only after both tables point at the new data.
    zfree (previous.data);
    return true;
}

bool ServerHandle::takeBuffer (int32_t bufferNumber, BufferSamples& samples, double sampleRate)
{
    if (bufferNumber < 0 || world == nullptr || (uint32) bufferNumber >= world->mNumSndBufs || samples.isEmpty()
        || (int64_t) samples.getNumChannels() * samples.getNumFrames() > maxBufferSamples)
        return false;

    if (! (sampleRate > 0.0))
        sampleRate = world->mSampleRate;

    // The fields the server's own allocation sets; the rest of the record stays the buffer's.
    SndBuf* nrtBuffer = world->mSndBufsNonRealTimeMirror + bufferNumber;
    float* const previousData = nrtBuffer->data;
    // The samples are released only after every check has passed, so a false return leaves them
    // with the caller.
    const SndBuf taken = samples.release();
    nrtBuffer->data = taken.data;
    nrtBuffer->channels = taken.channels;
    nrtBuffer->frames = taken.frames;
    nrtBuffer->samples = taken.samples;
    nrtBuffer->mask = taken.mask;
    nrtBuffer->mask1 = taken.mask1;
    // Only the rate and its duration are set here; other fields of the record keep their previous
    // values.
    nrtBuffer->samplerate = sampleRate;
    nrtBuffer->sampledur = 1.0 / sampleRate;

    world->mSndBufs[bufferNumber] = *nrtBuffer;
    world->mSndBufUpdates[bufferNumber].writes++;
    zfree (previousData);
    return true;
}
