/*
 * Maps a plug-in path to the file given to JUCE and to the binary the system loads. Only
 * directories are mapped, into their Contents folder for the platform; any other path comes back
 * unchanged.
 */
#include "Vst3ModuleFile.h"

juce::File vst3ModuleFile (const juce::File& plugin)
{
#if JUCE_WINDOWS
    if (plugin.isDirectory())
        return plugin.getChildFile ("Contents").getChildFile ("x86_64-win").getChildFile (plugin.getFileName());
#endif

    return plugin;
}

juce::File vst3LoadedBinary (const juce::File& plugin)
{
#if JUCE_WINDOWS
    return vst3ModuleFile (plugin);
#else
#if defined(__aarch64__)
    constexpr const char* architecture = "aarch64-linux";
#elif defined(__i386__)
    constexpr const char* architecture = "i386-linux";
#else
    constexpr const char* architecture = "x86_64-linux";
#endif

    // Example: on x86_64 Linux, /p/Foo.vst3 gives /p/Foo.vst3/Contents/x86_64-linux/Foo.so.
    if (plugin.isDirectory())
        return plugin.getChildFile ("Contents")
            .getChildFile (architecture)
            .getChildFile (plugin.getFileNameWithoutExtension() + ".so");

    return plugin;
#endif
}
