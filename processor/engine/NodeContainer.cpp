/*
 * Builds and tears down the server nodes of a node tree whose entries are kept in pre-order.
 * createServerNodes walks the entries in order, makes each group or synth through the handle and
 * records in made whether the server made it. freeServerNodes reads those flags to free only what
 * was made, last entry first. dispatchToVoices and flushPendingReleases pass MIDI work to the
 * voice tables. freeServerNodes reads the entries, so it has to run before freeNodeEntries deletes
 * them.
 */
#include "NodeContainer.h"

#include "Logging.h"
#include "ServerHandle.h"

#include <SC_Node.h>
#include <SC_Prototypes.h>
#include <SC_World.h>

namespace
{
    // Deletes the entry through the type its kind names, so that a synth's maps and a voice
    // table's own fields are destroyed along with it.
    void destroyEntry (NodeDescription* entry)
    {
        switch (entry->kind)
        {
            case NodeKind::Voices: delete static_cast<VoiceTable*> (entry); break;
            case NodeKind::Synth: delete static_cast<SynthNodeDescription*> (entry); break;
            case NodeKind::Group: delete entry; break;
        }
    }
} // namespace

//==============================================================================
void SynthNodeDescription::addSettings (ControlSettingList& list) const
{
    for (const auto& [index, bus] : busMappings)
        list.addMapping (index, bus);

    for (const auto& [index, value] : controlValues)
        list.addValue (index, value);
}

// The list lives on the stack for this call only. The handle gets the settings pointer and count,
// bus mappings first and then values.
int32_t SynthNodeDescription::createSynth (ServerHandle& handle) const
{
    ControlSettingList list;
    addSettings (list);
    return handle.newSynth (synthName, nodeID, parentID, list.settings, list.count);
}

//==============================================================================
NodeContainer::~NodeContainer()
{
    freeNodeEntries();
}

void NodeContainer::deleteContainer (NodeContainer* container)
{
    delete container;
}

void NodeContainer::freeNodeEntries()
{
    for (auto* entry : nodes)
        destroyEntry (entry);

    // voices points into the entries just deleted, so it is cleared with nodes.
    nodes.clear();
    voices.clear();
}

void NodeContainer::append (NodeDescription* entry)
{
    if (entry->kind == NodeKind::Voices)
        voices.push_back (static_cast<VoiceTable*> (entry));

    nodes.push_back (entry);
}

void NodeContainer::freeServerNodes (World* world)
{
    // An entry that was not made may share its ID with a node that is not the tree's.
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
        if ((*it)->made && (*it)->nodeID != ServerLayout::mainGroupID)
            freeServerNode (world, (*it)->nodeID);
}

void NodeContainer::createServerNodes (ServerHandle& handle)
{
    for (size_t i = 0; i < nodes.size(); ++i)
    {
        auto* entry = nodes[i];
        // Reset on every pass, so a tree that is created again keeps no flag from an earlier run.
        entry->made = false;

        if (entry->insideRefusedGroup)
            continue;

        if (entry->hasReservedID())
        {
            // In pre-order, what lies inside the entry follows it at once.
            size_t inside = 0;
            // Counts the entries that follow at once and lie inside a refused group. For example,
            // group 1 followed by two synths inside it gives inside = 2 and a single line. The
            // loop then skips those two synths through the insideRefusedGroup check above.
            while (i + 1 + inside < nodes.size() && nodes[i + 1 + inside]->insideRefusedGroup)
                ++inside;

            if (inside == 0)
                logFormatted (handle.logger, "Node %d in group %d not made: node IDs below 2 are the server's own\n",
                              (int) entry->nodeID, (int) entry->parentID);
            else
                logFormatted (handle.logger,
                              "Node %d in group %d not made, nor the %d %s inside it: node IDs below 2 are the "
                              "server's own\n",
                              (int) entry->nodeID, (int) entry->parentID, (int) inside,
                              inside == 1 ? "node" : "nodes");
            continue;
        }

        // A synth counts as made when createSynth returns a nonzero ID; a group when newGroup
        // returns true.
        if (entry->kind == NodeKind::Synth)
            entry->made = static_cast<const SynthNodeDescription*> (entry)->createSynth (handle) != 0;
        else
            entry->made = handle.newGroup (entry->parentID, entry->nodeID);
    }
}

void NodeContainer::dispatchToVoices (ServerHandle& handle, MidiVoiceAction action, int key, float velocity)
{
    for (auto* table : voices)
    {
        // Its voices would land in whatever node the server made last, or outside the tree.
        if (table->isRefused())
            continue;

        switch (action)
        {
            case MidiVoiceAction::noteOn:      table->noteOn (handle, key, velocity); break;
            case MidiVoiceAction::release:     table->noteOff (handle, key); break;
            case MidiVoiceAction::allNotesOff: table->allNotesOff (handle); break;
            case MidiVoiceAction::ignore:      break;
        }
    }
}

// No isRefused check here: each table handles its own pending flag, which a refused table never
// sets through dispatchToVoices.
void NodeContainer::flushPendingReleases (ServerHandle& handle)
{
    for (auto* table : voices)
        table->flushPendingRelease (handle);
}

void freeServerNode (World* world, int32_t nodeID)
{
    // The root group is never deleted, even when an ID names it.
    if (Node* node = findServerNode (world, nodeID); node != nullptr && node->mID != ServerLayout::rootGroupID)
        Node_Delete (node);
}
