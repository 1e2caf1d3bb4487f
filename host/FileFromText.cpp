#include "FileFromText.h"

juce::File fileFromText (const juce::String& text)
{
    if (text.isEmpty())
        return {};

    return juce::File::getCurrentWorkingDirectory().getChildFile (text);
}
