// Synth definitions carried by the node tree, on the state thread: defining them in the
// world, and replacing one node's definition with new bytes.
#include "SindralAudioProcessor.h"

#include "StateIds.h"
#include "engine/defineSynthDefs.h"
#include "makeSynthParameters.h"

#include <SC_WorldOptions.h>

#include <map>

namespace
{
    // Snapshot of one parameter, taken before the parameters child is rebuilt, so that its bus
    // mapping and value carry over to the new definition's parameter of the same name.
    struct RememberedControl
    {
        // The parameter's pControlBus, or ServerLayout::unmappedBus when it has none; it is
        // written back unchanged.
        juce::var bus;
        // A void var when the parameter had no pCurrentValue, in which case the new parameter
        // keeps the value makeSynthParameters gave it.
        juce::var currentValue;
    };

    // Keyed by pName, so when two parameters share a name the later one's values win. A node
    // without a parameters child gives an invalid tree that iterates nothing, and the map is
    // empty.
    std::map<juce::String, RememberedControl> rememberControls (const juce::ValueTree& node)
    {
        std::map<juce::String, RememberedControl> remembered;
        const auto parameters = node.getChildWithName (StateIds::parameters);

        for (const auto& parameter : parameters)
            remembered[parameter[StateIds::pName].toString()] = { parameter.getProperty (StateIds::pControlBus, ServerLayout::unmappedBus),
                                                                  parameter.getProperty (StateIds::pCurrentValue) };

        return remembered;
    }
} // namespace

// Only root and group nodes are descended into. Each pointer refers to the MemoryBlock held by a
// node's synthBlob var, so the tree must not change before defineCheckedSynthDefsOf uses them.
void SindralAudioProcessor::checkSynthDefsInTree (const juce::ValueTree& tree,
                                                  std::vector<const juce::MemoryBlock*>& passed)
{
    if (! tree.isValid())
        return;

    if (tree.hasType (StateIds::rootnode) || tree.hasType (StateIds::groupnode))
    {
        for (const auto& child : tree)
            checkSynthDefsInTree (child, passed);

        return;
    }

    // Other node types, and fx or note nodes that lack either property, are skipped without
    // counting a refusal.
    if (! (tree.hasType (StateIds::fxnode) || tree.hasType (StateIds::notenode))
        || ! tree.hasProperty (StateIds::synthBlob) || ! tree.hasProperty (StateIds::synthName))
        return;

    // getBinaryData gives null when synthBlob holds a non-binary var, for example text.
    if (const auto* bytes = tree[StateIds::synthBlob].getBinaryData())
    {
        if (checkSynthDefs (*bytes))
        {
            passed.push_back (bytes);
        }
        else
        {
            ++refusedSynthDefs;
            scprintf ("Error loading synthdef\n");
        }
    }
    else
    {
        ++refusedSynthDefs;
        scprintf ("Warning: unable to get synthdef '%s' binary data, was the plugin state changed externally (like "
                  "the internal plugin state viewer) ?\n",
                  tree[StateIds::synthName].toString().toRawUTF8());
    }
}

// Second phase: defining in the world can still fail after the check, and each such failure also
// counts as refused.
void SindralAudioProcessor::defineCheckedSynthDefsOf (const std::vector<const juce::MemoryBlock*>& passed)
{
    for (const auto* bytes : passed)
    {
        if (! defineCheckedSynthDefs (serverHandle.world, *bytes))
        {
            ++refusedSynthDefs;
            scprintf ("Error loading synthdef\n");
        }
    }
}

// Every blob is checked before any is defined; a blob that fails the check is left out, and the
// others are still defined.
void SindralAudioProcessor::loadSynthDefsFromTree (const juce::ValueTree& tree)
{
    std::vector<const juce::MemoryBlock*> passed;
    checkSynthDefsInTree (tree, passed);
    defineCheckedSynthDefsOf (passed);
}

// Steps in order: parse the header, check, define in the world, then rewrite the node. Any failure
// returns false before the node is touched, so a refused definition leaves the node as it was.
bool SindralAudioProcessor::replaceSynthDef (juce::MemoryBlock& bytes, juce::ValueTree& node, const ControlSpecList& specs)
{
    // Taken first, because the parameters child it reads is removed further down.
    const auto remembered = rememberControls (node);
    ParsedSynthDef parsed;

    try
    {
        parsed = parseSynthDefHeader (bytes);
    }
    catch (const InvalidSynthDef&)
    {
        return false;
    }

    // Checked before the lock: a large file must not hold up the audio thread.
    if (! checkSynthDefs (bytes))
        return false;

    bool defined = true;
    // The define runs inside runOnWorld; the lambda reports its result through the captured flag.
    runOnWorld ([&] { defined = defineCheckedSynthDefs (serverHandle.world, bytes); });

    if (! defined)
        return false;

    node.setProperty (StateIds::synthName, parsed.name, nullptr);
    // The old parameters child goes and the new definition's list takes its place; names only in
    // the old one are dropped.
    node.removeChild (node.getChildWithName (StateIds::parameters), nullptr);
    node.appendChild (makeSynthParameters (parsed), nullptr);
    node.setProperty (StateIds::synthBlob, bytes, nullptr);

    auto parameters = node.getChildWithName (StateIds::parameters);
    auto buses = state.getChildWithName (StateIds::controlbuses);

    // For each new parameter the range text from the metadata is applied first, then the
    // remembered bus and value are restored by name. Parameters new to the definition keep their
    // defaults.
    for (auto parameter : parameters)
    {
        const auto name = parameter[StateIds::pName].toString();

        // The first spec with a matching name decides; an empty range text keeps the range
        // makeSynthParameters set.
        for (const auto& [specName, rangeText] : specs)
        {
            if (specName == name)
            {
                if (rangeText.isNotEmpty())
                    parameter.setProperty (StateIds::pRange, rangeText, nullptr);

                break;
            }
        }

        const auto found = remembered.find (name);

        if (found == remembered.end())
            continue;

        parameter.setProperty (StateIds::pControlBus, found->second.bus, nullptr);

        if (! found->second.currentValue.isVoid())
            parameter.setProperty (StateIds::pCurrentValue, found->second.currentValue, nullptr);

        // Only a bus index in [0, numControlBusParameters) touches the buses. With bus 3, the
        // fourth controlbus child by position gets the parameter's range as cbRange, and
        // setControlBusRange gets it too.
        const int bus = (int) found->second.bus;

        if (bus >= 0 && bus < numControlBusParameters)
        {
            auto busNode = buses.getChild (bus);

            // getChild gives an invalid tree when there are fewer children than the index; the
            // property write is then skipped, but setControlBusRange still runs.
            if (busNode.isValid())
                busNode.setProperty (StateIds::cbRange, parameter[StateIds::pRange], nullptr);

            setControlBusRange (bus, parameter[StateIds::pRange]);
        }
    }

    return true;
}
