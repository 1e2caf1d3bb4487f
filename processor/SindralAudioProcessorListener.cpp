// The state listener, on the thread that edits the state: each edit becomes the cheapest
// change that keeps the server in step; control values go to the command ring.
#include "SindralAudioProcessor.h"

#include "NodeControlChange.h"
#include "StateIds.h"
#include "engine/Logging.h"

namespace
{
    bool alwaysSyncNodes (const juce::ValueTree& state)
    {
        return (bool) state.getChildWithName (StateIds::srvRoot).getProperty (StateIds::srvAlwaysSyncNodes, false);
    }
} // namespace

//==============================================================================
void SindralAudioProcessor::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (property == StateIds::pCurrentValue)
        queueControlValue (tree);
    else if (property == StateIds::pControlBus)
        reloadNodeContainer();
    else if (property == StateIds::cbName || property == StateIds::cbRange)
        applyControlBusProperty (tree, property);
    else if (property == StateIds::srvAutoReloadSynthDefs || property == StateIds::srvSynthDefPath)
        reconfigureSynthDefWatcher();
    else if (property == StateIds::synthBlob && alwaysSyncNodes (state))
        reloadNodeContainer();
}

void SindralAudioProcessor::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree&, int)
{
    if (needsNodeSync (parent))
        reloadNodeContainer();
}

void SindralAudioProcessor::valueTreeChildOrderChanged (juce::ValueTree& parent, int, int)
{
    if (needsNodeSync (parent))
        reloadNodeContainer();
}

bool SindralAudioProcessor::needsNodeSync (const juce::ValueTree& tree) const
{
    if (! alwaysSyncNodes (state))
        return false;

    const auto rootNode = state.getChildWithName (StateIds::rootnode);
    return rootNode.isValid() && (tree == rootNode || tree.isAChildOf (rootNode));
}

//==============================================================================
void SindralAudioProcessor::applyControlBusProperty (const juce::ValueTree& controlBus,
                                                     const juce::Identifier& property)
{
    const int bus = controlBus[StateIds::cbIdx];

    if (bus < 0 || bus >= numControlBusParameters)
        return;

    auto* param = busParams[(size_t) bus];

    if (property == StateIds::cbName)
        param->setLabel (controlBus[StateIds::cbName].toString());
    else
        setControlBusRange (bus, controlBus[StateIds::cbRange]);

    updateHostDisplay (juce::AudioProcessor::ChangeDetails().withParameterInfoChanged (true));
}

void SindralAudioProcessor::reconfigureSynthDefWatcher()
{
    const auto server = state.getChildWithName (StateIds::srvRoot);

    if ((bool) server.getProperty (StateIds::srvAutoReloadSynthDefs, false))
        synthDefWatcher.watch (server[StateIds::srvSynthDefPath].toString(), SynthDefWatcher::pollIntervalMs);
    else
        synthDefWatcher.stopWatching();
}

//==============================================================================
void SindralAudioProcessor::queueControlValue (const juce::ValueTree& parameter)
{
    const int32_t controlIndex = parameter[StateIds::pIdx];
    const auto value = (float) (double) parameter[StateIds::pCurrentValue];
    const auto owner = parameter.getParent().getParent();
    const int32_t nodeID = owner.isValid() ? (int) owner.getProperty (StateIds::nodeid, -1) : -1;

    // No node of the tree holds a reserved ID; 0 would reach every node of the server.
    if (ServerLayout::isReservedNodeID (nodeID))
        return;

    // Without a recent audio block the ring would not be read soon; the next rebuild
    // creates the node with the state's current value instead.
    if (juce::Time::getMillisecondCounterHiRes() - lastBlockTimeMs > rtThresholdMs)
        return;

    using ControlCommand = TemplateCommand<SindralAudioProcessor, NodeControlChange>;
    commandRing.push (std::make_unique<ControlCommand> (NodeControlChange { this, nodeID, controlIndex, value }));
}
