#include "fillDefaultState.h"

#include "SindralAudioProcessor.h"
#include "StateIds.h"

namespace
{
    constexpr int defaultNodeCount = 1000;
}

void fillDefaultState (juce::ValueTree& state, const juce::PropertySet& settings)
{
    juce::ValueTree server (StateIds::srvRoot);
    server.setProperty (StateIds::srvMaxWireBufs, settings.getIntValue ("srvMaxWireBufs", 1024), nullptr);
    server.setProperty (StateIds::srvRealTimeMemorySize, settings.getIntValue ("srvRealTimeMemorySize", 32768),
                        nullptr);
    server.setProperty (StateIds::srvNumBuffers, settings.getIntValue ("srvNumBuffers", 1024), nullptr);
    server.setProperty (StateIds::srvMaxLogins, settings.getIntValue ("srvMaxLogins", 32), nullptr);
    server.setProperty (StateIds::srvAlwaysSyncNodes, true, nullptr);
    server.setProperty (StateIds::srvPluginPath, settings.getValue ("pluginPath", {}), nullptr);
    server.setProperty (StateIds::srvSynthDefPath, settings.getValue ("synthPath", {}), nullptr);
    server.setProperty (StateIds::srvAutoReloadSynthDefs, settings.getBoolValue ("autoReloadSynthDefs", false),
                        nullptr);
    state.appendChild (server, nullptr);

    juce::ValueTree buses (StateIds::controlbuses);

    for (int i = 0; i < SindralAudioProcessor::numControlBusParameters; ++i)
    {
        juce::ValueTree bus (StateIds::controlbus);
        bus.setProperty (StateIds::cbName, "Control Bus " + juce::String (i), nullptr);
        bus.setProperty (StateIds::cbIdx, i, nullptr);
        bus.setProperty (StateIds::cbRange, "0 1 0.001", nullptr);
        buses.addChild (bus, i, nullptr);
    }

    state.addChild (juce::ValueTree (StateIds::rootnode), 0, nullptr);
    state.addChild (buses, 0, nullptr);

    juce::ValueTree scratchpad (StateIds::scratchpad);
    scratchpad.setProperty (StateIds::spCode, juce::String(), nullptr);
    state.appendChild (scratchpad, nullptr);

    state.setProperty (StateIds::nodeCount, defaultNodeCount, nullptr);
    state.setProperty (StateIds::version, currentStateVersion, nullptr);
    state.setProperty (StateIds::gain, 1.0, nullptr);
}
