#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <mutex>

/** One timed MIDI message of a job. */
struct MidiEvent
{
    int sample = 0;
    juce::MidiMessage message;
};

/** One timed parameter change of a job. */
struct ParamEvent
{
    int at = 0;
    int index = 0;
    float value = 0.0f;
};

/** Renders one job on an instance that the calling thread owns for the whole job: restores
    the job's state (or initialState), applies its parameters, renders its notes block by
    block, writes the WAV file and, when asked, the state afterwards. Returns the job result
    {out, ms[, trimmed]}; every error ends the program through fail.

    batchMutex serialises, across the instances of a batch, the state restore with the
    immediate parameters and the reset, and the state capture. */
juce::var renderJob (juce::AudioPluginInstance& instance, const juce::MemoryBlock& initialState, const juce::var& job,
                     double sampleRate, int blockSize, std::mutex& batchMutex);
