#pragma once

#include "parseSynthDefHeader.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <map>

class SindralAudioProcessor;

/** Polls the state's synth-definition folder once a second while automatic reloading is on,
    and gives every node of the state's node tree that uses a rewritten definition the new
    bytes, with the control ranges of the metadata file next to the definition file.
*/
class SynthDefWatcher : public juce::Timer
{
public:
    /** @param ownerToUse  the processor whose state and server the watcher works on; it
                           must outlive the watcher.
    */
    explicit SynthDefWatcher (SindralAudioProcessor& ownerToUse) : owner (&ownerToUse) {}
    ~SynthDefWatcher() override { stopTimer(); }

    /** The interval of the polls that automatic reloading asks for: once a second. */
    static constexpr int pollIntervalMs = 1000;

    //==============================================================================
    /** Stops the timer, forgets every file seen and empties the folder. */
    void stopWatching();

    /** Starts over on @p folderText: stops, forgets every file seen, takes the folder and,
        when the text is not empty, polls it every @p intervalMs. The first poll only
        records what is there.
    */
    void watch (const juce::String& folderText, int intervalMs);

    /** The watched folder; a default juce::File while none is watched. */
    juce::File getFolder() const;

    //==============================================================================
    /** One poll: reloads each definition file whose modification time grew since the last
        poll; files seen for the first time are only recorded.
    */
    void timerCallback() override;

    /** Gives @p bytes to every fxnode and notenode below @p tree whose synthName is @p name.
        Returns whether any node matched, at any depth; @p anyReplaced is set when the
        server took the bytes for at least one of them.
    */
    bool replaceSynthDefInTree (const juce::ValueTree& tree, const juce::String& name, juce::MemoryBlock& bytes,
                                const ControlSpecList& specs, bool& anyReplaced);

private:
    //==============================================================================
    void reload (const juce::File& file);

    SindralAudioProcessor* owner;
    std::map<juce::String, juce::int64> fileTimes;
    juce::String folder;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SynthDefWatcher)
};
