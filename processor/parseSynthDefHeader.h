#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

/** A synth definition whose header cannot be read. */
class InvalidSynthDef : public std::invalid_argument
{
public:
    using std::invalid_argument::invalid_argument;
};

/** The first definition of a synth definition file: its bytes, name and controls. */
struct ParsedSynthDef
{
    /** A copy of the whole file. */
    juce::MemoryBlock data;

    /** The first definition's name. */
    juce::String name;

    /** One name per control index; array controls become name[1] to name[k]. */
    juce::StringArray controlNames;

    /** The initial value of each of the numInitialValues controls. */
    std::unique_ptr<float[]> initialValues;
    int numInitialValues = 0;
};

/** Control name and range text "min max step" pairs, in file order; empty for none. */
using ControlSpecList = std::vector<std::pair<juce::String, juce::String>>;

/** Reads the header of a version 2 synth definition file. Throws InvalidSynthDef for a
    wrong magic or version, and for counts that the data cannot hold.
*/
ParsedSynthDef parseSynthDefHeader (const juce::MemoryBlock& bytes);

/** The range text a control starts with before control specs apply, from its name or
    else from its initial value.
*/
juce::String defaultRangeText (const juce::String& controlName, float initialValue);
