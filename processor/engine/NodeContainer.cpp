#include "NodeContainer.h"

#include "ServerHandle.h"

#include <SC_Node.h>
#include <SC_Prototypes.h>
#include <SC_World.h>

namespace
{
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

void SynthNodeDescription::createSynth (ServerHandle& handle) const
{
    ControlSettingList list;
    addSettings (list);
    handle.newSynth (synthName, nodeID, parentID, list.settings, list.count);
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
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
        if ((*it)->nodeID != ServerLayout::mainGroupID)
            freeServerNode (world, (*it)->nodeID);
}

void NodeContainer::createServerNodes (ServerHandle& handle)
{
    for (const auto* entry : nodes)
    {
        if (entry->kind == NodeKind::Synth)
            static_cast<const SynthNodeDescription*> (entry)->createSynth (handle);
        else
            handle.newGroup (entry->parentID, entry->nodeID);
    }
}

void NodeContainer::dispatchToVoices (ServerHandle& handle, MidiVoiceAction action, int key, float velocity)
{
    for (auto* table : voices)
    {
        switch (action)
        {
            case MidiVoiceAction::noteOn:      table->noteOn (handle, key, velocity); break;
            case MidiVoiceAction::release:     table->noteOff (handle, key); break;
            case MidiVoiceAction::allNotesOff: table->allNotesOff (handle); break;
            case MidiVoiceAction::ignore:      break;
        }
    }
}

void NodeContainer::flushPendingReleases (ServerHandle& handle)
{
    for (auto* table : voices)
        table->flushPendingRelease (handle);
}

void freeServerNode (World* world, int32_t nodeID)
{
    if (Node* node = findServerNode (world, nodeID); node != nullptr && node->mID != ServerLayout::rootGroupID)
        Node_Delete (node);
}
