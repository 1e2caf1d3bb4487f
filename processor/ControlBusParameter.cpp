/*
 * Implements a float parameter whose label and range writers change under a mutex, while readers
 * only try it. valueChanged bumps an optional shared counter. Two free helpers parse a "min max
 * step" text and test that a range maps to finite values.
 */
#include "ControlBusParameter.h"

#include <cmath>

// The base gets a fixed 0 to 1 range in steps of 0.01, default 0.5; readers see currentRange
// instead.
ControlBusParameter::ControlBusParameter (const juce::String& parameterID, const juce::String& name) :
    juce::AudioParameterFloat (juce::ParameterID{ parameterID, 0 }, name,
                               juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f), 0.5f),
    label (name)
{
}

ControlBusParameter::~ControlBusParameter() = default;

juce::String ControlBusParameter::getName (int maximumStringLength) const
{
    std::unique_lock<PriorityInheritanceMutex> lock (mutex, std::try_to_lock);

    if (! lock.owns_lock())
        return "Updating...";

    // A length of 0 or less gives an empty string.
    return maximumStringLength > 0 ? label.substring (0, maximumStringLength) : juce::String();
}

const juce::NormalisableRange<float>& ControlBusParameter::getNormalisableRange() const
{
    std::unique_lock<PriorityInheritanceMutex> lock (mutex, std::try_to_lock);

    if (! lock.owns_lock())
        return fallbackRange;

    constexpr int numCopies = 4;
    // Per-thread slots, so two threads never share a copy; nextCopy cycles 0, 1, 2, 3, 0.
    thread_local juce::NormalisableRange<float> copies[numCopies];
    thread_local int nextCopy = 0;

    auto& copy = copies[nextCopy];
    nextCopy = (nextCopy + 1) % numCopies;
    copy = currentRange;
    return copy;
}

void ControlBusParameter::valueChanged (float)
{
    // Until countValueChangesIn is called, changes go uncounted.
    if (valueChanges != nullptr)
        valueChanges->fetch_add (1, std::memory_order_release);
}

void ControlBusParameter::setLabel (const juce::String& newLabel)
{
    const std::lock_guard<PriorityInheritanceMutex> lock (mutex);
    label = newLabel;
}

void ControlBusParameter::setRange (const juce::NormalisableRange<float>& newRange)
{
    const std::lock_guard<PriorityInheritanceMutex> lock (mutex);
    currentRange = newRange;
}

juce::NormalisableRange<float> parseRangeText (const juce::var& text)
{
    juce::StringArray tokens;
    tokens.addTokens (text.toString(), " \n\r\t", "");

    // Example: "0 10" gives 0 to 1, while "0 10 0.5" gives start 0, end 10, interval 0.5, skew 1.
    if (tokens.size() != 3)
        return { 0.0f, 1.0f };

    juce::NormalisableRange<float> range;
    range.start = tokens[0].getFloatValue();
    range.end = tokens[1].getFloatValue();
    range.interval = tokens[2].getFloatValue();
    range.skew = 1.0f;
    return range;
}

bool isMappableRange (const juce::NormalisableRange<float>& range) noexcept
{
    // The difference is tested on its own: -3e38 to 3e38 has finite bounds but overflows to
    // infinity.
    return std::isfinite (range.start) && std::isfinite (range.end) && range.end > range.start
           && std::isfinite (range.end - range.start) && std::isfinite (range.interval);
}
