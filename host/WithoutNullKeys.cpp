/*
 * Rebuilds the value recursively: arrays element by element, objects into a new DynamicObject that
 * skips void properties; any other value is returned as it is.
 */
#include "WithoutNullKeys.h"

juce::var withoutNullKeys (const juce::var& value)
{
    // Parsed JSON nests at most maxJsonNesting levels, so the recursion is bounded.
    if (const auto* items = value.getArray())
    {
        juce::Array<juce::var> copy;
        copy.ensureStorageAllocated (items->size());

        for (const auto& item : *items)
            copy.add (withoutNullKeys (item));

        return copy;
    }

    if (auto* object = value.getDynamicObject())
    {
        // Returned as a raw pointer, which the var wraps and owns through its reference count.
        auto* copy = new juce::DynamicObject();

        for (const auto& property : object->getProperties())
            if (! property.value.isVoid())
                copy->setProperty (property.name, withoutNullKeys (property.value));

        return copy;
    }

    return value;
}
