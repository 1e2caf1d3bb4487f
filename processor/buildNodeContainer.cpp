/*
 * Walks a state tree depth first and appends one description per group, fxnode and notenode to the
 * container, each group before everything beneath it. Notenodes become VoiceTable entries carrying
 * a note range, legato and pitched flags, the parameter indices of their roles, and their
 * remaining controls; fxnodes become SynthNodeDescription entries. For both, each control is
 * recorded by its position among the parameters, either as a bus mapping or as a changed value.
 * Synth nodes lacking a synthBlob or synthName are skipped, groups never are, and the refused
 * state of a group is handed down to the entries under it.
 */
#include "buildNodeContainer.h"

#include "StateIds.h"
#include "engine/ServerLayout.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{
    bool hasDefinition (const juce::ValueTree& child)
    {
        return child.hasProperty (StateIds::synthBlob) && child.hasProperty (StateIds::synthName);
    }

    // One byte less than the array: the server reads the name up to a zero byte.
    void copySynthName (SynthNodeDescription& entry, const juce::ValueTree& child)
    {
        const auto name = child[StateIds::synthName].toString();
        // A name of synthNameSize bytes or more is cut to its first synthNameSize - 1 bytes.
        std::strncpy (entry.synthName, name.toRawUTF8(), SynthNodeDescription::synthNameSize - 1);
    }

    void fillSynth (SynthNodeDescription& entry, const juce::ValueTree& child, int32_t parentID, NodeKind kind)
    {
        entry.kind = kind;
        entry.parentID = parentID;
        // A node without a nodeid property reads as 0 here.
        entry.nodeID = (int) child[StateIds::nodeid];
        copySynthName (entry, child);
    }

    // A control that follows a bus, or one whose current value is not its default.
    void addSetting (SynthNodeDescription& entry, std::unordered_map<int, int>& mappings,
                     const juce::ValueTree& parameter, int index)
    {
        const int bus = (int) parameter[StateIds::pControlBus];

        // A mapped bus wins: the current value of a control that follows a bus is ignored. A
        // control whose current value equals its default, or has none, is recorded nowhere, so the
        // synth keeps the default from its definition.
        if (bus != ServerLayout::unmappedBus)
            mappings[index] = bus;
        else if (parameter.hasProperty (StateIds::pCurrentValue)
                 && parameter[StateIds::pCurrentValue] != parameter[StateIds::pDefaultValue])
            entry.controlValues[index] = (float) parameter[StateIds::pCurrentValue];
    }

    void readSynthParameters (SynthNodeDescription& entry, const juce::ValueTree& child)
    {
        const auto parameters = child.getChildWithName (StateIds::parameters);

        // The key is the child's position, so the parameters must be listed in the synth's control
        // order.
        for (int i = 0; i < parameters.getNumChildren(); ++i)
            addSetting (entry, entry.busMappings, parameters.getChild (i), i);
    }

    int32_t* roleIndex (VoiceTable& table, const juce::String& name)
    {
        // An unpitched voice has no freq role, so its freq falls through to addSetting as an
        // ordinary control; pitched must therefore be read before the parameters are.
        if (name == "freq")
            return table.pitched ? &table.freqIdx : nullptr;
        if (name == "amp")
            return &table.ampIdx;
        if (name == "gate")
            return &table.gateIdx;
        if (name == "prevFreq")
            return &table.prevFreqIdx;
        if (name == "bpm")
            return &table.bpmIdx;
        return nullptr;
    }

    void readVoiceParameters (VoiceTable& table, const juce::ValueTree& child)
    {
        const auto parameters = child.getChildWithName (StateIds::parameters);

        for (int i = 0; i < parameters.getNumChildren(); ++i)
        {
            const auto parameter = parameters.getChild (i);

            // A role's index is recorded and nothing else, so no role parameter ever reaches the
            // mappings or controlValues.
            if (auto* role = roleIndex (table, parameter[StateIds::pName].toString()))
            {
                *role = i;
                continue;
            }

            const bool latched = parameter.getProperty (StateIds::pLatch, false);
            // Latched controls keep their bus in a separate map; both maps use the parameter's
            // index as key.
            addSetting (table, latched ? table.latchedMappings : table.busMappings, parameter, i);
        }
    }

    void readNoteRange (VoiceTable& table, const juce::ValueTree& child)
    {
        juce::StringArray tokens;
        // Whitespace separates the two numbers and quotes are respected: "36 84" gives noteLow 36
        // and noteHigh 84. A missing token reads as an empty string, and strtol turns it into 0.
        tokens.addTokens (child[StateIds::synthNoteRange].toString(), " \n\r\t", "\"");
        table.noteLow = (int32_t) std::strtol (tokens[0].toRawUTF8(), nullptr, 10);
        table.noteHigh = (int32_t) std::strtol (tokens[1].toRawUTF8(), nullptr, 10);
    }

    void appendChildren (NodeContainer& container, const juce::ValueTree& tree, int32_t parentID,
                         bool insideRefusedGroup)
    {
        for (int i = 0; i < tree.getNumChildren(); ++i)
        {
            const auto child = tree.getChild (i);

            if (child.hasType (StateIds::notenode))
            {
                if (! hasDefinition (child))
                    continue;

                // The entry stays owned here until append, which takes the raw pointer.
                auto table = std::make_unique<VoiceTable>();
                fillSynth (*table, child, parentID, NodeKind::Voices);
                readNoteRange (*table, child);
                table->legato = child.getProperty (StateIds::synthLegato, false);
                // Pitched defaults to true; it must be set before readVoiceParameters, which reads
                // it in roleIndex.
                table->pitched = child.getProperty (StateIds::synthPitched, true);
                readVoiceParameters (*table, child);
                // Inherited from the caller, so every entry below a refusing group carries it.
                table->insideRefusedGroup = insideRefusedGroup;
                container.append (table.release());
            }
            else if (child.hasType (StateIds::fxnode))
            {
                if (! hasDefinition (child))
                    continue;

                auto synth = std::make_unique<SynthNodeDescription>();
                fillSynth (*synth, child, parentID, NodeKind::Synth);
                readSynthParameters (*synth, child);
                synth->insideRefusedGroup = insideRefusedGroup;
                container.append (synth.release());
            }
            else if (child.hasType (StateIds::groupnode))
            {
                auto group = std::make_unique<NodeDescription>();
                group->kind = NodeKind::Group;
                group->parentID = parentID;
                group->nodeID = (int) child[StateIds::nodeid];
                group->insideRefusedGroup = insideRefusedGroup;

                // A group of a reserved ID is never made: nothing inside it, at any depth,
                // would have a group of the tree.
                const int32_t groupID = group->nodeID;
                const bool refusesInside = group->isRefused();
                // Appended before the recursion so that a group's entry always precedes the
                // entries of its children.
                container.append (group.release());
                // The children are placed under this group's ID.
                appendChildren (container, child, groupID, refusesInside);
            }
        }
    }
} // namespace

void buildNodeContainer (NodeContainer& container, const juce::ValueTree& tree, int32_t parentID)
{
    // The top level starts outside any refused group.
    appendChildren (container, tree, parentID, false);
}
