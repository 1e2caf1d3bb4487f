/*
 * Builds a processor state ValueTree in code. It starts from the built-in default state and adds
 * group and synth nodes under a given parent or the rootnode. Each synth node holds its compiled
 * definition bytes and a parameter list read from that definition's header, and setParameter and
 * mapParameter then edit those parameters by name. toBlob stores the finished tree the way the
 * processor saves its state, and writeBlob writes that blob to a file.
 */
#include "StateBuilder.h"

#include "StateIds.h"
#include "fillDefaultState.h"
#include "makeSynthParameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
    juce::MemoryBlock blobOf (const SynthDefWriter& definition)
    {
        // Builds the definition bytes and copies them into a MemoryBlock, so they can be stored as
        // a tree property.
        const auto bytes = definition.build();
        return juce::MemoryBlock (bytes.data(), bytes.size());
    }

    juce::ValueTree findParameter (juce::ValueTree node, const juce::String& name)
    {
        auto parameters = node.getChildWithName (StateIds::parameters);
        auto parameter = parameters.getChildWithProperty (StateIds::pName, name);
        // In debug builds this stops when the node has no parameter with that name.
        jassert (parameter.isValid());
        return parameter;
    }
} // namespace

StateBuilder::StateBuilder() : state (StateIds::root)
{
    // The built-in defaults, not this machine's user settings: a fixture must not depend
    // on who runs the test.
    juce::StringArray notes;
    // An empty PropertySet is passed, so fillDefaultState sees no user settings; the notes array
    // is not read afterwards.
    fillDefaultState (state, juce::PropertySet(), notes);
}

juce::ValueTree StateBuilder::parentOrRoot (juce::ValueTree parent) const
{
    // A default-constructed ValueTree is invalid, so leaving out parent attaches the new node to
    // the rootnode.
    return parent.isValid() ? parent : getRootNode();
}

juce::ValueTree StateBuilder::addGroup (int nodeID, juce::ValueTree parent)
{
    juce::ValueTree group (StateIds::groupnode);
    group.setProperty (StateIds::nodeid, nodeID, nullptr);
    parentOrRoot (parent).appendChild (group, nullptr);
    return group;
}

juce::ValueTree StateBuilder::addSynthEntry (const juce::Identifier& type, int nodeID, const juce::MemoryBlock& blob,
                                             const juce::String& synthName, juce::ValueTree parent)
{
    juce::ValueTree node (type);
    node.setProperty (StateIds::nodeid, nodeID, nullptr);
    node.setProperty (StateIds::synthName, synthName, nullptr);
    node.setProperty (StateIds::synthBlob, blob, nullptr);

    // Parameters as the synth-definition loader writes them, from the definition's header;
    // a corrupt fixture gets an empty list.
    juce::ValueTree parameters (StateIds::parameters);

    try
    {
        // If the header cannot be parsed, InvalidSynthDef is caught below and the node gets an
        // empty parameter list.
        parameters = makeSynthParameters (parseSynthDefHeader (blob));
    }
    catch (const InvalidSynthDef&)
    {
        parameters = juce::ValueTree (StateIds::parameters);
    }

    // The parameter list is attached before the node joins its parent, so the node is already
    // complete when it appears in the tree.
    node.appendChild (parameters, nullptr);
    parentOrRoot (parent).appendChild (node, nullptr);
    return node;
}

juce::ValueTree StateBuilder::addSynth (int nodeID, const SynthDefWriter& definition, juce::ValueTree parent)
{
    return addSynthEntry (StateIds::fxnode, nodeID, blobOf (definition), definition.getName(), parent);
}

juce::ValueTree StateBuilder::addVoices (int nodeID, const SynthDefWriter& definition, const juce::String& noteRange,
                                         juce::ValueTree parent)
{
    auto node = addSynthEntry (StateIds::notenode, nodeID, blobOf (definition), definition.getName(), parent);
    // The range text is stored as given; the default "0 127" covers every MIDI key.
    node.setProperty (StateIds::synthNoteRange, noteRange, nullptr);
    return node;
}

void StateBuilder::setParameter (juce::ValueTree node, const juce::String& name, double value)
{
    findParameter (node, name).setProperty (StateIds::pCurrentValue, value, nullptr);
}

void StateBuilder::mapParameter (juce::ValueTree node, const juce::String& name, int bus, bool latch)
{
    auto parameter = findParameter (node, name);
    parameter.setProperty (StateIds::pControlBus, bus, nullptr);

    // Only a true latch is written, so false leaves any existing pLatch property as it is.
    if (latch)
        parameter.setProperty (StateIds::pLatch, true, nullptr);
}

void StateBuilder::setControlBus (int bus, double normalisedValue, const juce::String& range)
{
    // bus is a child index into controlbuses, so bus 5 edits the sixth bus node. An index outside
    // the list gives an invalid tree.
    auto busNode = state.getChildWithName (StateIds::controlbuses).getChild (bus);
    busNode.setProperty (StateIds::cbValue, normalisedValue, nullptr);

    // An empty range leaves the bus's existing range text unchanged.
    if (range.isNotEmpty())
        busNode.setProperty (StateIds::cbRange, range, nullptr);
}

void StateBuilder::setServerOption (const juce::Identifier& property, const juce::var& value)
{
    state.getChildWithName (StateIds::srvRoot).setProperty (property, value, nullptr);
}

juce::MemoryBlock StateBuilder::toBlob() const
{
    juce::MemoryBlock blob;

    // createXml gives nothing for an invalid tree, and then the blob stays empty.
    if (auto xml = state.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, blob);

    return blob;
}

bool StateBuilder::writeBlob (const std::string& path) const
{
    const auto blob = toBlob();
    return juce::File (juce::String (path)).replaceWithData (blob.getData(), blob.getSize());
}
