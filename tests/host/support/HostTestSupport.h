#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <string>

/** Path of the pelgrin program under test. */
std::string pelgrinPath();

/** Absolute path of the test instrument's bundle built in this tree. */
juce::String testToneBundle();

/** Absolute path of the bundle that declares two classes: "Keldra Test Pair One" first, then
    the test instrument. */
juce::String testPairBundle();

/** Absolute path of the bundle that is the test instrument but misbehaves where
    KELDRA_TEST_MISBEHAVE says (see tests/fixtures/TestMisbehave/MisbehavingModule.cpp). */
juce::String misbehavingBundle();

/** A rendered WAV file as read back from disk. */
struct WavContents
{
    bool readable = false;
    double sampleRate = 0.0;
    unsigned int bitsPerSample = 0;
    bool floatingPoint = false;
    juce::AudioBuffer<float> samples;
};

WavContents readWav (const juce::File& file);

/** Frequency of a steady tone in samples [start, end) of a channel, from its rising zero
    crossings. */
double measureFrequency (const juce::AudioBuffer<float>& buffer, int channel, int start, int end, double rate);

/** Index of the first sample whose magnitude exceeds the threshold, or -1. */
int firstSoundingSample (const juce::AudioBuffer<float>& buffer, int channel, float threshold = 1.0e-6f);

/** Builds JSON objects in a readable way: object ({ { "key", value }, ... }). */
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties);
juce::var array (std::initializer_list<juce::var> items);

/** A note object with key, at and off (and vel when given). */
juce::var note (int key, int at, int off, juce::var velocity = {});

/** Each test gets a fresh folder, removed afterwards, that pelgrin runs in. */
class HostTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    /** Writes a render job file with the test instrument and returns its name. */
    juce::String writeJobFile (const juce::Array<juce::var>& jobs, int workers = 1, juce::var extra = {},
                               const juce::String& name = "job.json") const;

    /** Runs pelgrin in the test's folder. */
    struct Run
    {
        int exitCode = -1;
        bool timedOut = false;
        std::string output, errors;
        juce::var json; // the standard output parsed as JSON
    };

    Run runPelgrin (const std::vector<std::string>& args, const std::string& input = {},
                    const ChildProcess::Environment& extraEnvironment = {}) const;

    /** Runs render on a job file and expects success. */
    Run render (const juce::String& jobFile) const;

    /** Distinct instances of the test instrument that were prepared, from its log. */
    int preparedInstances() const;

    /** Makes a state file one byte above the size pelgrin reads (sparse where the file system
        allows): a regular file that the batch check passes and that its job fails to read
        only when it starts. Returns its name. */
    juce::String writeStateAboveReadLimit (const juce::String& name = "huge.state") const;

    juce::File folder;
    juce::String logPath;
};
