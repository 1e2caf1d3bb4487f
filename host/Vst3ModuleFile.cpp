#include "Vst3ModuleFile.h"

juce::File vst3ModuleFile (const juce::File& plugin)
{
#if JUCE_WINDOWS
    if (plugin.isDirectory())
        return plugin.getChildFile ("Contents").getChildFile ("x86_64-win").getChildFile (plugin.getFileName());
#endif

    return plugin;
}
