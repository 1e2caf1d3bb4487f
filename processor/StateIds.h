/*
 * Gives one juce::Identifier for each node type and property name the state tree uses.
 */
#pragma once

#include <juce_core/juce_core.h>

/** Node types and property names of the processor's state tree. Some (udpport, buffer,
    bufFrames, nodename, synthMono, srvVerboseLevel, srvOSCDumpLevel) are reserved: nothing
    reads them, and a loaded tree keeps and saves them unchanged.
*/
namespace StateIds
{
// The macro stringizes its token, so each Identifier's text equals its C++ name, as
// StateIds::pName holds "pName". Renaming an entry therefore renames the saved property, and trees
// saved under the old name would no longer match. Being static in a header, each translation unit
// that includes it builds its own copies.
#define KELDRA_STATE_ID(name) static const juce::Identifier name{ #name };
    KELDRA_STATE_ID (root)
    KELDRA_STATE_ID (version)
    KELDRA_STATE_ID (udpport)
    KELDRA_STATE_ID (gain)
    KELDRA_STATE_ID (buffers)
    KELDRA_STATE_ID (buffer)
    KELDRA_STATE_ID (bufNum)
    KELDRA_STATE_ID (bufChannels)
    KELDRA_STATE_ID (bufFrames)
    KELDRA_STATE_ID (bufRate)
    KELDRA_STATE_ID (bufData)
    KELDRA_STATE_ID (bufSha)
    KELDRA_STATE_ID (controlbuses)
    KELDRA_STATE_ID (controlbus)
    KELDRA_STATE_ID (cbName)
    KELDRA_STATE_ID (cbRange)
    KELDRA_STATE_ID (cbIdx)
    KELDRA_STATE_ID (cbValue)
    KELDRA_STATE_ID (rootnode)
    KELDRA_STATE_ID (fxnode)
    KELDRA_STATE_ID (groupnode)
    KELDRA_STATE_ID (notenode)
    KELDRA_STATE_ID (nodename)
    KELDRA_STATE_ID (nodeid)
    KELDRA_STATE_ID (nodeCount)
    KELDRA_STATE_ID (synthName)
    KELDRA_STATE_ID (synthBlob)
    KELDRA_STATE_ID (synthNoteRange)
    KELDRA_STATE_ID (synthMono)
    KELDRA_STATE_ID (synthLegato)
    KELDRA_STATE_ID (synthPitched)
    KELDRA_STATE_ID (parameters)
    KELDRA_STATE_ID (parameter)
    KELDRA_STATE_ID (pName)
    KELDRA_STATE_ID (pIdx)
    KELDRA_STATE_ID (pCurrentValue)
    KELDRA_STATE_ID (pDefaultValue)
    KELDRA_STATE_ID (pControlBus)
    KELDRA_STATE_ID (pRange)
    KELDRA_STATE_ID (pLatch)
    KELDRA_STATE_ID (scratchpad)
    KELDRA_STATE_ID (spCode)
    KELDRA_STATE_ID (srvRoot)
    KELDRA_STATE_ID (srvAlwaysSyncNodes)
    KELDRA_STATE_ID (srvSynthDefPath)
    KELDRA_STATE_ID (srvPluginPath)
    KELDRA_STATE_ID (srvVerboseLevel)
    KELDRA_STATE_ID (srvOSCDumpLevel)
    KELDRA_STATE_ID (srvMaxWireBufs)
    KELDRA_STATE_ID (srvRealTimeMemorySize)
    KELDRA_STATE_ID (srvNumBuffers)
    KELDRA_STATE_ID (srvMaxLogins)
    KELDRA_STATE_ID (srvAutoReloadSynthDefs)
#undef KELDRA_STATE_ID
} // namespace StateIds
