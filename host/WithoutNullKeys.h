#pragma once

#include <juce_core/juce_core.h>

/** A copy of parsed JSON in which every key whose value is null is left out, in objects at
    any depth (arrays keep their elements): a null in a job reads as the key's default, as if
    the key were not given. */
juce::var withoutNullKeys (const juce::var& value);
