// MIDI voices of one notenode: synths started, retriggered, glided and released in its
// voice group.
#include "NodeContainer.h"

#include "DroppedNotes.h"
#include "Logging.h"
#include "ServerHandle.h"

#include <SC_Node.h>
#include <SC_World.h>
#include <SC_WorldOptions.h>

#include <cmath>
#include <cstdio>
#include <optional>

namespace
{
    constexpr int traceBufferSize = 1024;
    constexpr int traceStopLength = 992;

    float keyFrequency (int key) noexcept
    {
        return (float) (440.0 * std::pow (2.0, (key - 69) / 12.0));
    }

    /** The current value of a control bus; 0 when it names no bus of the world. */
    float controlBusValue (const World* world, int32_t bus) noexcept
    {
        if (world == nullptr || bus < 0 || (uint32) bus >= world->mNumControlBusChannels)
            return 0.0f;

        return world->mControlBus[bus];
    }

    void traceNoteOn (int key, int32_t id, const ControlSetting* settings, int numSettings)
    {
        char line[traceBufferSize];
        int length = std::snprintf (line, sizeof (line), "note %d -> node %d:", key, (int) id);

        for (int i = 0; i < numSettings && length < traceStopLength; ++i)
        {
            const auto& s = settings[i];
            const int room = (int) sizeof (line) - length;
            char* end = line + length;
            const int written = s.bus >= 0
                                    ? std::snprintf (end, (size_t) room, " %d=c%d", (int) s.controlIndex, (int) s.bus)
                                    : std::snprintf (end, (size_t) room, " %d=%g", (int) s.controlIndex, (double) s.value);
            length = juce::jmin (length + juce::jmax (written, 0), (int) sizeof (line) - 1);
        }

        scprintf ("%s\n", line);
    }

    /** Inside the table's range, and a key the table has an entry for: a range read from
        the state may reach beyond 0 to 127.
    */
    bool playsKey (const VoiceTable& table, int key) noexcept
    {
        return key >= table.noteLow && key <= table.noteHigh && key >= 0 && key < VoiceTable::numKeys;
    }

    /** Closes the gate of @p node, when the table's synth has one and the node still exists. */
    void closeGate (const VoiceTable& table, ServerHandle& handle, int32_t node)
    {
        if (table.gateIdx != -1 && findServerNode (handle.world, node) != nullptr)
            handle.setNodeControl (node, table.gateIdx, 0.0f);
    }

    /** Reports a note that made no voice: one line per server block at most, written off
        the audio thread.
    */
    void dropNote (const VoiceTable& table, ServerHandle& handle, int key, DroppedNotes::Cause cause)
    {
        if (handle.droppedNotes != nullptr)
        {
            handle.droppedNotes->add (key, cause, table.nodeID, table.synthName);
            return;
        }

        char text[160];
        DroppedNotes::describe (cause, table.nodeID, table.synthName, text, sizeof (text));
        logFormatted (handle.logger, "Note %d dropped: %s\n", key, text);
    }

    /** Why the voice group cannot take a voice, or none: a voice whose envelope ends with
        done action 14 frees its own group, and a group ID may name a synth.
    */
    std::optional<DroppedNotes::Cause> findVoiceGroupProblem (const VoiceTable& table, ServerHandle& handle)
    {
        const Node* group = findServerNode (handle.world, table.nodeID);

        if (group == nullptr)
            return DroppedNotes::Cause::noGroup;

        if (! group->mIsGroup)
            return DroppedNotes::Cause::notAGroup;

        return std::nullopt;
    }

    /** Releases the legato voice at once and forgets it. */
    void endMonoVoice (VoiceTable& table, ServerHandle& handle)
    {
        if (table.monoNode != 0)
            closeGate (table, handle, table.monoNode);

        table.pendingRelease = false;
        table.monoNode = 0;
        table.monoHeld = 0;
    }

    /** Forgets the voice of @p key and closes its gate; the legato voice's last key only
        marks it for the release that waits for the other events of its sample.
    */
    void releaseKey (VoiceTable& table, ServerHandle& handle, int key)
    {
        const int32_t node = table.nodeByKey[key];
        table.nodeByKey[key] = 0;

        if (table.legato && node == table.monoNode)
        {
            if (table.monoHeld - 1 > 0)
            {
                --table.monoHeld;
            }
            else
            {
                table.monoHeld = 0;
                table.pendingRelease = true;
            }

            return;
        }

        closeGate (table, handle, node);
    }
} // namespace

void VoiceTable::noteOn (ServerHandle& handle, int key, float velocity)
{
    if (! playsKey (*this, key))
        return;

    const float freq = keyFrequency (key);

    if (legato && monoNode != 0 && (monoHeld > 0 || pendingRelease)
        && findServerNode (handle.world, monoNode) != nullptr)
    {
        pendingRelease = false;

        if (nodeByKey[key] != monoNode)
            ++monoHeld;

        nodeByKey[key] = monoNode;

        if (freqIdx != -1 && pitched)
            handle.setNodeControl (monoNode, freqIdx, freq);

        if (ampIdx != -1)
            handle.setNodeControl (monoNode, ampIdx, velocity);

        for (const auto& [control, bus] : latchedMappings)
            handle.setNodeControl (monoNode, control, controlBusValue (handle.world, bus));

        lastFreq = freq;
        return;
    }

    if (legato && pendingRelease)
        endMonoVoice (*this, handle);

    if (const auto problem = findVoiceGroupProblem (*this, handle))
    {
        dropNote (*this, handle, key, *problem);
        return;
    }

    // The key's voice is closed only once the new one exists: with the server's nodes used
    // up, closing it first silenced the key, and with every note at one sample every voice.
    const int32_t previous = nodeByKey[key];
    ControlSettingList list;
    addSettings (list);

    for (const auto& [control, bus] : latchedMappings)
        list.addValue (control, controlBusValue (handle.world, bus));

    if (pitched && freqIdx != -1)
        list.addValue (freqIdx, freq);

    if (ampIdx != -1)
        list.addValue (ampIdx, velocity);

    if (prevFreqIdx != -1)
        list.addValue (prevFreqIdx, legato ? 0.0f : lastFreq);

    if (bpmIdx != -1)
        list.addMapping (bpmIdx, ServerLayout::tempoBus);

    ServerHandle::SynthFailure failure;
    const int32_t id = handle.newSynth (synthName, -1, nodeID, list.settings, list.count, &failure);

    if (traceEnabled.load (std::memory_order_relaxed))
        traceNoteOn (key, id, list.settings, list.count);

    if (id == 0)
    {
        dropNote (*this, handle, key,
                  failure == ServerHandle::SynthFailure::noDefinition ? DroppedNotes::Cause::noDefinition
                                                                      : DroppedNotes::Cause::noVoice);
        return;
    }

    if (previous != 0)
        closeGate (*this, handle, previous);

    nodeByKey[key] = id;
    lastFreq = freq;

    if (legato)
    {
        monoNode = id;
        monoHeld = 1;
    }
}

void VoiceTable::noteOff (ServerHandle& handle, int key)
{
    if (playsKey (*this, key) && nodeByKey[key] != 0)
        releaseKey (*this, handle, key);
}

void VoiceTable::allNotesOff (ServerHandle& handle)
{
    for (int key = 0; key < numKeys; ++key)
        noteOff (handle, key);

    flushPendingRelease (handle);
}

void VoiceTable::flushPendingRelease (ServerHandle& handle)
{
    if (pendingRelease)
        endMonoVoice (*this, handle);
}

void VoiceTable::freeAllVoices (World* world)
{
    for (auto& node : nodeByKey)
    {
        if (node != 0)
            freeServerNode (world, node);

        node = 0;
    }

    monoNode = 0;
    monoHeld = 0;
    pendingRelease = false;
}
