#pragma once

#include "RenderEvent.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

/** A render job as read from its JSON file, every value checked for its type and range. */
struct RenderJob
{
    double rate = 48000.0;
    int block = 512;
    int64_t frames = 0;
    int64_t transportFrom = 0;
    bool stateFirst = true;
    juce::String statePath;
    double bpm = 120.0;
    std::optional<juce::File> input, sidechain;
    juce::File out;

    /** Notes and parameter changes, sorted by sample and kind. */
    std::vector<RenderEvent> events;

    //==============================================================================
    /** Largest `block`: the processing buffers are this many samples of 8 channels. */
    static constexpr int maxBlock = 1048576;

    /** Largest `frames`: the WAV file's frame count stays a 32-bit int. */
    static constexpr int64_t maxFrames = 2147483647;

    /** `at`, `off` and `transport_from` stay within this, where doubles count exactly. */
    static constexpr int64_t maxSamplePosition = 9007199254740992;
};

/** Reads @p json (an object, parsed from @p text) into @p job; returns what is wrong with
    it, or an empty text. A key of the wrong type is refused, never read as 0; a number that
    does not fit is refused with the value the text gives.
*/
juce::String readRenderJob (const juce::var& json, const juce::String& text, RenderJob& job);
