#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

/** The prepared plug-in instances of a command; instance i belongs to worker thread i of a
    batch. */
using WorkerInstances = std::vector<std::unique_ptr<juce::AudioPluginInstance>>;

/** Loads the first plug-in class of a VST3 bundle, filling the description; ends the program
    through fail when the bundle holds no class or no instance can be made. Must run on the
    message thread. */
std::unique_ptr<juce::AudioPluginInstance> loadPlugin (juce::AudioPluginFormatManager& formats,
                                                       const juce::String& path, double sampleRate, int blockSize,
                                                       juce::PluginDescription& description);

/** Loads and prepares count instances (0 inputs, 2 outputs) one after another, and captures
    the first one's state right after its preparation. Must run on the message thread. */
WorkerInstances makeWorkers (juce::AudioPluginFormatManager& formats, const juce::String& path, double sampleRate,
                             int blockSize, int count, juce::PluginDescription& description,
                             juce::MemoryBlock& initialState);
