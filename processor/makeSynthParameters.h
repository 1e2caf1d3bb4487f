#pragma once

#include "parseSynthDefHeader.h"

#include <juce_data_structures/juce_data_structures.h>

/** The parameters child of a synth entry for a parsed definition: one unmapped parameter
    per control name, with its index, initial value and default range.
*/
juce::ValueTree makeSynthParameters (const ParsedSynthDef& parsed);
