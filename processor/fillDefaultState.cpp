/*
 * Builds the tree a new processor starts from: a server child whose numeric options come from the
 * user settings (or built-in defaults), a fixed set of control buses, an empty node tree, an empty
 * scratchpad and top-level node count, version and gain. Settings are looked up through their
 * whole fallback chain, and numeric texts that are not whole numbers fall back with a line added
 * to the notes.
 */
#include "fillDefaultState.h"

#include "SindralAudioProcessor.h"
#include "StateIds.h"
#include "engine/ServerOptions.h"

#include <utility>

namespace
{
    constexpr int defaultNodeCount = 1000;

    bool hasKey (const juce::PropertySet& settings, const juce::String& key)
    {
        // containsKey looks at this set only, so the fallback chain is walked here; a key found
        // only in a fallback still counts as present.
        const auto* fallback = settings.getFallbackPropertySet();
        return settings.containsKey (key) || (fallback != nullptr && hasKey (*fallback, key));
    }

    // Through the checks of the state's own options: a text that is not a whole number
    // ("many") would read as 0 or as its leading digits; its bounds are checked at the boot.
    juce::var readSettingsOption (const juce::PropertySet& settings, const juce::String& key, int fallback,
                                  juce::StringArray& notes)
    {
        if (! hasKey (settings, key))
            return fallback;

        return ServerOptions::readWholeNumber (key, settings.getValue (key), fallback, notes);
    }
} // namespace

void fillDefaultState (juce::ValueTree& state, const juce::PropertySet& settings, juce::StringArray& notes)
{
    juce::ValueTree server (StateIds::srvRoot);

    // Each id's text is also its key in the settings; a missing key gives the paired default, e.g.
    // 1024 wire buffers.
    for (const auto& [id, fallback] : { std::pair (StateIds::srvMaxWireBufs, 1024),
                                        std::pair (StateIds::srvRealTimeMemorySize, 32768),
                                        std::pair (StateIds::srvNumBuffers, 1024),
                                        std::pair (StateIds::srvMaxLogins, 32) })
        server.setProperty (id, readSettingsOption (settings, id.toString(), fallback, notes), nullptr);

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
        // "min max step": each bus starts from 0 to 1 in steps of 0.001.
        bus.setProperty (StateIds::cbRange, "0 1 0.001", nullptr);
        // Index i equals the current child count, so buses stay in index order.
        buses.addChild (bus, i, nullptr);
    }

    // Both inserts go to the front, so the children end as buses, node tree, server, then
    // scratchpad.
    state.addChild (juce::ValueTree (StateIds::rootnode), 0, nullptr);
    state.addChild (buses, 0, nullptr);

    juce::ValueTree scratchpad (StateIds::scratchpad);
    scratchpad.setProperty (StateIds::spCode, juce::String(), nullptr);
    state.appendChild (scratchpad, nullptr);

    state.setProperty (StateIds::nodeCount, defaultNodeCount, nullptr);
    state.setProperty (StateIds::version, currentStateVersion, nullptr);
    state.setProperty (StateIds::gain, 1.0, nullptr);
}
