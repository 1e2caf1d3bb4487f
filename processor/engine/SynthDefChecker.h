#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <functional>

/** Walks a whole synth definition file (SCgf versions 0, 1 and 2) before the server's
    reader sees it. That reader trusts its bytes: counts past the end, input indices out
    of range or over-long names make it read or write outside its arrays. The checker
    accepts only files whose every count, index and string stays inside the data and
    inside the tables the reader builds from it, and whose every unit is wired as that
    unit expects (UnitWiring): its rate, its input and output counts, the rates of the
    inputs it reads as audio, its special index and the sizes it asks the pool for.
*/
class SynthDefChecker
{
public:
    /** Answers whether the server knows a unit-generator class name. */
    using UnitLookup = std::function<bool (const juce::String& className)>;

    /** @param isKnownUnit  when set, a unit whose class the server does not know is refused
                            too (the reader would give up midway and leak what it read).
    */
    explicit SynthDefChecker (UnitLookup isKnownUnit = {}) : knownUnit (std::move (isKnownUnit)) {}

    /** Returns what is wrong with the file, or an empty text when the reader may read it. */
    juce::String findProblem (const void* data, size_t size) const;

    /** Longest name of a definition, and of a control or unit class, that the reader takes. */
    static constexpr int maxDefinitionNameLength = 255;
    static constexpr int maxShortNameLength = 31;

private:
    UnitLookup knownUnit;
};
