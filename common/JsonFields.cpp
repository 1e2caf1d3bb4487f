/*
 * Reads typed values from one JSON object. Each getter returns the value when the key is present
 * and valid. Otherwise it passes a rule to refuse, which records the first problem, and returns
 * the fallback. integer reuses number with bounds widened by one on each side, then truncates and
 * checks the real range itself. refuse shows the given value as JSON, or, for an infinity, as the
 * job's source text spells that number.
 */
#include "JsonFields.h"

#include "findJsonNumberText.h"

#include <cmath>

namespace
{
    bool isNumber (const juce::var& value)
    {
        return value.isInt() || value.isInt64() || value.isDouble();
    }

    juce::String rangeRule (double min, double max)
    {
        return "must be from " + juce::String ((juce::int64) min) + " to " + juce::String ((juce::int64) max);
    }
} // namespace

JsonFields::JsonFields (const juce::var& objectToRead, juce::String prefixToShow, juce::String sourceText) :
    object (objectToRead), prefix (std::move (prefixToShow)), source (std::move (sourceText))
{
}

double JsonFields::number (const char* key, double fallback, double min, double max, const juce::String& rule)
{
    if (! has (key))
        return fallback;

    const auto& value = object[key];

    if (! isNumber (value))
    {
        refuse (key, "must be a number");
        return fallback;
    }

    // An int or int64 var converts to double here, so every numeric case is compared the same way.
    const double number = value;

    // NaN fails this test too.
    if (! (number >= min && number <= max))
    {
        refuse (key, rule.isNotEmpty() ? rule : rangeRule (min, max));
        return fallback;
    }

    return number;
}

// With min 0 and max 10, a value of 10.7 passes number's range of -1 to 11 and truncates to 10, so
// it is kept. A value of -1.0 also passes number, but it truncates to -1 and is refused below. A
// value of 11.5 is already refused by number.
int JsonFields::integer (const char* key, int fallback, int min, int max, const juce::String& rule)
{
    // Reals are truncated toward zero; anything that truncates into the range fits.
    const double value = number (key, (double) fallback, (double) min - 1.0, (double) max + 1.0,
                                 rule.isNotEmpty() ? rule : rangeRule (min, max));
    const double truncated = std::trunc (value);

    if (truncated < (double) min || truncated > (double) max)
    {
        refuse (key, rule.isNotEmpty() ? rule : rangeRule (min, max));
        return fallback;
    }

    return (int) truncated;
}

juce::String JsonFields::text (const char* key, const juce::String& fallback)
{
    if (! has (key))
        return fallback;

    const auto& value = object[key];

    if (! value.isString())
    {
        refuse (key, "must be text");
        return fallback;
    }

    return value.toString();
}

void JsonFields::refuse (const char* key, const juce::String& rule)
{
    // Later calls change nothing, so the message names the earliest bad key even though the
    // getters keep running and returning fallbacks.
    if (problem.isNotEmpty())
        return;

    const auto& value = object[key];
    auto shown = show (value);

    // The parser read a number beyond a double's range as an infinity, which JSON writes as
    // null: the job's own text says what was given.
    if (value.isDouble() && ! std::isfinite ((double) value) && source.isNotEmpty())
        if (const auto text = findJsonNumberText (source, prefix + key); text.isNotEmpty())
            shown = text;

    problem = prefix + key + " " + rule + ", not " + shown;
}

juce::String JsonFields::show (const juce::var& value)
{
    return juce::JSON::toString (value, true);
}
