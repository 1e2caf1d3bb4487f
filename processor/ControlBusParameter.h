#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "engine/PriorityInheritanceMutex.h"

/** A float parameter that drives one server control bus, with a label and a range that the
    state can change while the host runs.

    Writers wait for the parameter's mutex; readers (possibly the audio thread) only try it
    and fall back to the fixed 0 to 1 range and the text "Updating..." while a writer holds it.
*/
class ControlBusParameter : public juce::AudioParameterFloat
{
public:
    ControlBusParameter (const juce::String& parameterID, const juce::String& name);
    ~ControlBusParameter() override;

    //==============================================================================
    /** The label up to @p maximumStringLength characters, or "Updating..." while a writer
        holds the mutex. */
    juce::String getName (int maximumStringLength) const override;

    /** The range in force, or the fixed 0 to 1 range while a writer holds the mutex. The
        range in force is copied under the mutex into one of a few copies of the calling
        thread, so a writer never changes what a reader holds; the reference stays valid
        for the next three calls on that thread, ample for JUCE's conversions.
    */
    const juce::NormalisableRange<float>& getNormalisableRange() const override;

    //==============================================================================
    /** Replaces the label; waits for the mutex. */
    void setLabel (const juce::String& newLabel);

    /** Replaces the range in force; waits for the mutex. */
    void setRange (const juce::NormalisableRange<float>& newRange);

    /** The mutex guarding the label and range; tests hold it to see the readers' fallbacks. */
    PriorityInheritanceMutex& getMutex() noexcept { return mutex; }

    //==============================================================================
    /** From now on every change of the stored value adds one to @p counter, after the new
        value is stored (a release), so that a reader who sees the count unchanged (an
        acquire) knows every value it read before still stands. The counter must outlive
        every later change of the value; several parameters may share it.
    */
    void countValueChangesIn (std::atomic<uint32_t>& counter) noexcept { valueChanges = &counter; }

protected:
    /** Called by every setValue, on whichever thread sets it. */
    void valueChanged (float newValue) override;

private:
    juce::String label;
    const juce::NormalisableRange<float> fallbackRange{ 0.0f, 1.0f };

    juce::NormalisableRange<float> currentRange{ 0.0f, 1.0f };

    mutable PriorityInheritanceMutex mutex;
    std::atomic<uint32_t>* valueChanges = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ControlBusParameter)
};

/** Reads a range text "min max step"; any token count other than 3 gives 0 to 1, interval 0. */
juce::NormalisableRange<float> parseRangeText (const juce::var& text);

/** Whether @p range maps the host's 0 to 1 onto finite values: finite bounds, an end above
    the start whose distance is finite, and a finite interval. Any other range gives the
    host and the bus NaN or an infinity, or pins the bus at its start.
*/
bool isMappableRange (const juce::NormalisableRange<float>& range) noexcept;
