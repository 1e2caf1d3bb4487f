#pragma once

#include <juce_core/juce_core.h>

/** The file to hand JUCE's VST3 format for a plug-in path. On Windows JUCE opens a plug-in
    only through the module file inside its bundle folder (<name>.vst3/Contents/x86_64-win/
    <name>.vst3), so a bundle folder is mapped to that file; any other path, and every path
    elsewhere (where JUCE finds the module itself), is returned as it is.
*/
juce::File vst3ModuleFile (const juce::File& plugin);

/** The file the system loads for a plug-in path: the module file inside a bundle folder (on
    Linux <name>.vst3/Contents/<arch>-linux/<name>.so), or the path itself. */
juce::File vst3LoadedBinary (const juce::File& plugin);
