#pragma once

#include "SindralAudioProcessor.h"
#include "StateIds.h"
#include "support/SynthDefWriter.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace servertest
{
    /** A fresh folder under the system's temporary folder, deleted with everything in it. */
    class TempFolder
    {
    public:
        TempFolder();
        ~TempFolder();

        const juce::File& getFile() const noexcept { return folder; }
        std::string path() const { return folder.getFullPathName().toStdString(); }

        /** A file or folder path inside this folder. */
        std::string child (const std::string& name) const;

    private:
        juce::File folder;
    };

    /** "sine": Out.ar(bus, SinOsc.ar(freq, 0) * amp) with controls freq, amp and bus. */
    SynthDefWriter sineDefinition (const std::string& name = "sine");

    /** The fuzzers' SendPeakRMS: a channel count far past its inputs, which the definition
        checks refuse and the server's reader takes. */
    SynthDefWriter miswiredDefinition (const std::string& name);

    /** Writes each definition into @p folder as its name followed by ".scsyndef" and makes
        the folder the state's synth-definition folder, so that the next boot loads them.
        Returns false when a file cannot be written.
    */
    bool useSynthDefinitions (SindralAudioProcessor& processor, const TempFolder& folder,
                              const std::vector<SynthDefWriter>& definitions);

    /** The server options node of a processor's state. */
    juce::ValueTree serverRoot (SindralAudioProcessor& processor);

    /** Runs @p count server blocks under the server lock and returns output staging
        channel @p channel of every block, one after the other.
    */
    std::vector<float> runBlocks (SindralAudioProcessor& processor, int count, int channel = 0);

    /** Whether any recorded log line of @p processor contains @p text. */
    bool logContains (SindralAudioProcessor& processor, const juce::String& text);

    /** How many recorded log lines contain @p text. */
    int countLogLines (SindralAudioProcessor& processor, const juce::String& text);

    /** Whether the server's unit table knows @p name. */
    bool hasUnit (const char* name);

    /** Whether @p world has a synth definition named @p name. */
    bool hasSynthDef (World* world, const char* name);

    /** The number of threads of this process. */
    int countThreads();
} // namespace servertest
