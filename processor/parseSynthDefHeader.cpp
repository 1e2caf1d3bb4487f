#include "parseSynthDefHeader.h"

#include "MemoryInputPStream.h"

#include <SC_WorldOptions.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace
{
    constexpr int fileMagic = 0x53436766; // "SCgf"
    constexpr int supportedVersion = 2;
    constexpr int minimalNameEntry = 5; // an empty name and its index

    // Replaces the last name by name[1] to name[count], but never lets the list grow past
    // limit names: indices that go down and up again would otherwise expand the whole
    // range at every turn, quadratic in the number of names.
    void expandLastName (juce::StringArray& names, int64_t count, int limit)
    {
        const auto base = names.isEmpty() ? juce::String() : names[names.size() - 1];

        if (! names.isEmpty())
            names.remove (names.size() - 1);

        for (int64_t k = 1; k <= count && names.size() < limit; ++k)
            names.add (base + "[" + juce::String (k) + "]");
    }

    juce::String integerText (double value)
    {
        return juce::String ((int64_t) value);
    }
} // namespace

ParsedSynthDef parseSynthDefHeader (const juce::MemoryBlock& bytes)
{
    MemoryInputPStream in (bytes.getData(), bytes.getSize());

    if (in.readIntBigEndian() != fileMagic)
    {
        scprintf ("Invalid SynthDef header\n");
        throw InvalidSynthDef ("Invalid SyntDef header");
    }

    const int version = in.readIntBigEndian();

    if (version != supportedVersion)
    {
        scprintf ("SynthDef version %d not supported\n", version);
        throw InvalidSynthDef ("SynthDef version not supported");
    }

    in.readShortBigEndian();

    ParsedSynthDef parsed;
    parsed.data = bytes;
    parsed.name = in.readPString();

    const int numConstants = in.readIntBigEndian();

    if (numConstants > 0)
        in.skipNextBytes ((int64_t) numConstants * 4);

    // Counts come from outside: refuse what the data cannot hold before allocating.
    const int numControls = in.readIntBigEndian();

    if (numControls < 0 || (int64_t) numControls * 4 > in.getNumBytesRemaining())
        throw InvalidSynthDef ("SynthDef control count out of range");

    parsed.numInitialValues = numControls;
    parsed.initialValues.reset (new float[(size_t) numControls]);

    for (int i = 0; i < numControls; ++i)
        parsed.initialValues[(size_t) i] = in.readFloatBigEndian();

    const int numNames = in.readIntBigEndian();

    if ((int64_t) numNames * minimalNameEntry > in.getNumBytesRemaining())
        throw InvalidSynthDef ("SynthDef control name count out of range");

    // The front end writes the names in argument order but numbers the controls by rate
    // (initial-rate, trigger, audio, then control rate), so every name goes to its own
    // index first; a later name for the same index replaces an earlier one.
    std::vector<std::pair<int, juce::String>> namesByIndex;
    namesByIndex.reserve ((size_t) numNames);

    for (int i = 0; i < numNames; ++i)
    {
        auto name = in.readPString();
        const int index = in.readIntBigEndian();

        // An index past the controls would make the expansion unbounded.
        if (index < 0 || index >= juce::jmax (1, numControls))
            throw InvalidSynthDef ("SynthDef control index out of range");

        namesByIndex.emplace_back (index, std::move (name));
    }

    std::stable_sort (namesByIndex.begin(), namesByIndex.end(),
                      [] (const auto& a, const auto& b) { return a.first < b.first; });

    // One name per control index (and one more for a definition without names): a name
    // followed by a gap up to the next named index stands for an array of that many controls.
    const int maxExpandedNames = numControls + 1;
    int64_t next = 0;

    for (size_t i = 0; i < namesByIndex.size(); ++i)
    {
        const auto& [index, name] = namesByIndex[i];

        if (i + 1 < namesByIndex.size() && namesByIndex[i + 1].first == index)
            continue;

        // Controls before the first name have no name to expand: they take one bracketed
        // empty name each, and the name keeps its own index.
        if (index != next)
            expandLastName (parsed.controlNames, parsed.controlNames.isEmpty() ? index : index - next + 1,
                            maxExpandedNames);

        parsed.controlNames.add (name);
        next = (int64_t) index + 1;
    }

    if (numControls != next)
        expandLastName (parsed.controlNames, numControls - next + 1, maxExpandedNames);

    return parsed;
}

juce::String defaultRangeText (const juce::String& controlName, float initialValue)
{
    static const std::pair<const char*, const char*> namedRanges[] = {
        { "gate", "0 1 1" },     { "freq", "20 22000 0.1" }, { "amp", "0 1 0.001" },
        { "pan", "-1 1 0.001" }, { "pitch", "-12 12 0.01" }, { "out", "0 15 1" },
    };

    for (const auto& [name, range] : namedRanges)
        if (controlName == name)
            return range;

    const double x = initialValue;

    // A value whose scaled bounds do not fit a 32-bit integer gets the unit range too.
    if (! std::isfinite (x) || (x > -1.0 && x < 1.0) || std::abs (5.0 * x) > 2147483647.0)
        return "-1 1 0.001";

    const auto a = integerText (5.0 * (double) initialValue);
    const auto b = integerText ((double) initialValue / 5.0);
    return x >= 1.0 ? b + " " + a + " 0.001" : a + " " + b + " 0.001";
}
