#include "ExampleFolder.h"

#include <regex>

namespace
{
    const juce::File sourceRoot{ KELDRA_SOURCE_DIR };
    const juce::File buildRoot{ KELDRA_BUILD_DIR };
} // namespace

ExampleFolder::ExampleFolder() :
    folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                .getChildFile ("keldra-example-" + juce::Uuid().toString()))
{
    folder.createDirectory();
#if JUCE_WINDOWS
    // Links need a right on Windows that a user rarely has (and wine makes none): the
    // examples and the one thing of the build they name, the test instrument, are copied.
    sourceRoot.getChildFile ("examples").copyDirectoryTo (folder.getChildFile ("examples"));
    const juce::File bundle (KELDRA_TEST_TONE_BUNDLE);
    bundle.copyDirectoryTo (folder.getChildFile ("build").getChildFile (bundle.getRelativePathFrom (buildRoot)));
#else
    sourceRoot.getChildFile ("examples").createSymbolicLink (folder.getChildFile ("examples"), true);
    buildRoot.createSymbolicLink (folder.getChildFile ("build"), true);
#endif
}

ExampleFolder::~ExampleFolder()
{
#if ! JUCE_WINDOWS
    // The links go first, so that deleting the folder never follows them into the trees.
    folder.getChildFile ("examples").deleteFile();
    folder.getChildFile ("build").deleteFile();
#endif
    folder.deleteRecursively();
}

juce::String ExampleFolder::readExample (const juce::String& name)
{
    return sourceRoot.getChildFile ("examples").getChildFile (name).loadFileAsString();
}

juce::String ExampleFolder::readPage (const juce::String& name)
{
    return sourceRoot.getChildFile ("docs").getChildFile (name).loadFileAsString();
}

std::string ExampleFolder::withoutTimes (const std::string& text)
{
    static const std::regex time (R"("ms": [-+.0-9eE]+)");
    return std::regex_replace (text, time, "\"ms\": _");
}
