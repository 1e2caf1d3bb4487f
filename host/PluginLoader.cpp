#include "PluginLoader.h"

#include "BoundedInput.h"
#include "FileFromText.h"
#include "LoadCrashGuard.h"
#include "Output.h"
#include "StepDeadline.h"
#include "Vst3ModuleFile.h"

std::unique_ptr<juce::AudioPluginInstance> loadPlugin (juce::AudioPluginFormatManager& formats,
                                                       const juce::String& path, double sampleRate, int blockSize,
                                                       juce::PluginDescription& description)
{
    // JUCE wants absolute paths; messages keep the text as the user wrote it.
    const auto fullPath = vst3ModuleFile (fileFromText (path)).getFullPathName();

    // Only a regular file is handed to the system's loader: a pipe would hold it in open
    // until the load deadline, a device could be anything.
    if (fileKindOf (vst3LoadedBinary (fileFromText (path))) != FileKind::regular)
        fail ("no VST3 plug-in in " + path);

    // Both steps run the plug-in's own code.
    const LoadCrashGuard guard (path);

    juce::VST3PluginFormat vst3;
    juce::OwnedArray<juce::PluginDescription> found;
    juce::String error;
    std::unique_ptr<juce::AudioPluginInstance> instance;

    // An exception out of the plug-in's code is a load that failed, not pelgrin's end.
    try
    {
        vst3.findAllTypesForFile (found, fullPath);

        if (found.isEmpty())
            fail ("no VST3 plug-in in " + path);

        description = *found.getFirst();
        instance = formats.createPluginInstance (description, sampleRate, blockSize, error);
    }
    catch (const std::exception& thrown)
    {
        fail ("could not load " + path + ": the plug-in threw an exception: " + thrown.what());
    }
    catch (...)
    {
        fail ("could not load " + path + ": the plug-in threw an exception");
    }

    if (instance == nullptr)
        fail ("could not load " + path + ": " + error);

    return instance;
}

WorkerInstances makeWorkers (juce::AudioPluginFormatManager& formats, const juce::String& path, double sampleRate,
                             int blockSize, int count, juce::PluginDescription& description,
                             juce::MemoryBlock& initialState)
{
    WorkerInstances instances;

    for (int i = 0; i < count; ++i)
    {
        auto instance = loadPlugin (formats, path, sampleRate, blockSize, description);
        instance->enableAllBuses();
        instance->setPlayConfigDetails (0, 2, sampleRate, blockSize);
        {
            // Preparing runs the plug-in's setActive and setProcessing.
            const StepDeadline preparing ("could not load " + path + ": it did not prepare");
            instance->prepareToPlay (sampleRate, blockSize);
        }

        if (i == 0)
            instance->getStateInformation (initialState);

        instances.push_back (std::move (instance));
    }

    return instances;
}
