#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The scan record of a loaded plug-in: its description's fields, then one object per
    parameter (index, name, value, default, steps and, for hosted parameters, id). */
juce::var describePlugin (juce::AudioPluginInstance& instance, const juce::PluginDescription& description);
