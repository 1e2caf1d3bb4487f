#pragma once

#include <cstdint>

class SindralAudioProcessor;

/** The audio-thread half of a changed control value: sets one control of a server node
    (of every synth below it, for a group) through the processor's server handle.
*/
struct NodeControlChange
{
    SindralAudioProcessor* processor = nullptr;
    int32_t nodeID = -1;
    int32_t controlIndex = 0;
    float value = 0.0f;

    /** Sets the control through the captured processor's server handle; throws "Node is
        null" when the node no longer exists. The ring passes every command its owner, which
        for this change is the captured processor itself.
    */
    void operator() (SindralAudioProcessor& owner) const;
};
