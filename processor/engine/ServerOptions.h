#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <SC_WorldOptions.h>

#include "ServerLayout.h"

/** The server options of one boot, read from the state's srvRoot node. A present property
    is read as an integer whatever its stored type; an absent one, or a text that is not a
    whole number, takes its fallback.
*/
struct ServerOptions
{
    //==============================================================================
    static constexpr int fallbackMaxWireBufs = 1024;
    static constexpr int fallbackRealTimeMemoryKB = 32768;
    static constexpr int fallbackNumBuffers = 8192;
    static constexpr int fallbackMaxLogins = 32;

    static constexpr int verbosity = 2;

    //==============================================================================
    /** Whether @p text is a whole number as a state or the settings file holds one: digits
        with an optional sign, and at most a fraction of zeros ("1024.0").
    */
    static bool isWholeNumberText (const juce::String& text);

    /** @p value as a whole number; a text that is not one (or a fractional number) gives
        @p fallback and adds the line that says so, naming option @p name, to @p notes.
    */
    static juce::int64 readWholeNumber (const juce::String& name, const juce::var& value, juce::int64 fallback,
                                        juce::StringArray& notes);

    /** Reads the options of @p serverRoot (an invalid tree gives every fallback). */
    static ServerOptions fromState (const juce::ValueTree& serverRoot);

    /** A log line naming the first option the server cannot run with, or empty. The real-
        time memory is sized in 32-bit bytes and the other tables are allocated unchecked or
        filled whole, so values beyond these ranges would wrap, crash or exhaust the machine
        instead of failing.
    */
    juce::String findProblem() const;

    /** The library's options for a boot at @p sampleRate (single precision, truncated to
        whole hertz). @p pluginPathText must outlive the world creation.
    */
    WorldOptions toWorldOptions (float sampleRate, const char* pluginPathText) const;

    //==============================================================================
    juce::int64 maxWireBufs = fallbackMaxWireBufs;
    juce::int64 realTimeMemoryKB = fallbackRealTimeMemoryKB;
    juce::int64 numBuffers = fallbackNumBuffers;
    juce::int64 maxLogins = fallbackMaxLogins;
    juce::String pluginPath, synthDefPath;

    /** Log lines for options whose text is not a whole number, which take their fallback. */
    juce::StringArray notes;
};
