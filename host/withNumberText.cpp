/*
 * Looks up the number's source text by the path before the problem's first space.
 */
#include "withNumberText.h"

#include "findJsonNumberText.h"

juce::String withNumberText (const juce::String& problem, const juce::String& source, const juce::String& pathPrefix)
{
    const juce::String shownAsNull = ", not null";

    if (source.isEmpty() || ! problem.endsWith (shownAsNull))
        return problem;

    const auto text = findJsonNumberText (source, pathPrefix + problem.upToFirstOccurrenceOf (" ", false, false));

    if (text.isEmpty())
        return problem;

    // Dropping 4 characters removes "null", so "..., not null" becomes "..., not 1e999".
    return problem.dropLastCharacters (4) + text;
}
