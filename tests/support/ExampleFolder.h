#pragma once

#include <juce_core/juce_core.h>

#include <string>

/** A fresh folder laid out like the repository's root, in which the bundled examples run
    exactly as their files are written: `examples` links to the source tree's examples and
    `build` to the folder of this build, so the paths inside the examples resolve. Removed
    with everything the example wrote. */
class ExampleFolder
{
public:
    ExampleFolder();
    ~ExampleFolder();

    const juce::File& getFolder() const noexcept { return folder; }
    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    /** The text of examples/<name> in the source tree. */
    static juce::String readExample (const juce::String& name);

    /** The text of docs/<name> in the source tree. */
    static juce::String readPage (const juce::String& name);

    /** @p text with every job time ("ms": <number>) replaced by one mark, as these differ
        from run to run. */
    static std::string withoutTimes (const std::string& text);

private:
    juce::File folder;
};
