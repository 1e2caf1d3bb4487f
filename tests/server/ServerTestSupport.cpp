/*
 * Shared helpers for the server tests: temporary definition folders, synth definitions built in
 * code, pointing a processor's server state at a folder, running server blocks and collecting one
 * output channel, and reading the processor's log and the world's tables. A test writes
 * definitions with useSynthDefinitions before prepareToPlay so the boot reads them from that
 * folder.
 */
#include "ServerTestSupport.h"

#include <SC_Graph.h>
#include <SC_GraphDef.h>
#include <SC_Prototypes.h>
#include <SC_UnitDef.h>

#include <cstring>
#include <filesystem>

#include <unistd.h>

namespace servertest
{
    // Each TempFolder makes a new directory under the system temp folder and removes it with
    // everything inside when destroyed.
    TempFolder::TempFolder()
    {
        // Tests run in parallel processes: the process ID keeps two of them off one folder.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getNonexistentChildFile ("keldra-server-test-" + juce::String ((int) getpid()), "");
        folder.createDirectory();
    }

    TempFolder::~TempFolder()
    {
        folder.deleteRecursively();
    }

    std::string TempFolder::child (const std::string& name) const
    {
        return folder.getChildFile (name).getFullPathName().toStdString();
    }

    // Three controls in order freq, amp and bus; a sine at freq is scaled by amp and sent to the
    // audio bus the bus control names.
    SynthDefWriter sineDefinition (const std::string& name)
    {
        SynthDefWriter def (name);
        const auto controls = def.addControls ({ { "freq", 440.0f }, { "amp", 0.1f }, { "bus", 0.0f } });
        const int sine = def.addUnit ("SinOsc", SynthDefWriter::audio, { controls[0], def.constant (0.0f) }, 1);
        const int scaled = def.addUnit ("BinaryOpUGen", SynthDefWriter::audio,
                                        { SynthDefWriter::output (sine), controls[1] }, 1, SynthDefWriter::multiply);
        def.addUnit ("Out", SynthDefWriter::audio, { controls[2], SynthDefWriter::output (scaled) }, 0);
        return def;
    }

    // An audio-rate SinOsc is fed into a control-rate SendPeakRMS that has no outputs.
    SynthDefWriter miswiredDefinition (const std::string& name)
    {
        SynthDefWriter def (name);
        const int sine = def.addUnit ("SinOsc", SynthDefWriter::audio, { def.constant (440.0f), def.constant (0.0f) }, 1);
        def.addUnit ("SendPeakRMS", SynthDefWriter::control,
                     { def.constant (20.0f), def.constant (3.0f), def.constant (-1.0f), def.constant (1e9f),
                       SynthDefWriter::output (sine), def.constant (0.0f) },
                     0);
        return def;
    }

    // Stops at the first definition that fails to write, returning false without setting the
    // definition path; each file is named after its definition.
    bool useSynthDefinitions (SindralAudioProcessor& processor, const TempFolder& folder,
                              const std::vector<SynthDefWriter>& definitions)
    {
        for (const auto& definition : definitions)
            if (! definition.writeToFile (folder.child (definition.getName() + ".scsyndef")))
                return false;

        serverRoot (processor).setProperty (StateIds::srvSynthDefPath, juce::String (folder.path()), nullptr);
        return true;
    }

    juce::ValueTree serverRoot (SindralAudioProcessor& processor)
    {
        return processor.getState().getChildWithName (StateIds::srvRoot);
    }

    // The lock is taken per block, not for the whole run. The result holds count times
    // serverBlockSize samples of the chosen output channel, in block order.
    std::vector<float> runBlocks (SindralAudioProcessor& processor, int count, int channel)
    {
        std::vector<float> samples;

        for (int block = 0; block < count; ++block)
        {
            const juce::ScopedLock lock (processor.getServerLock());
            processor.runServerBlock();
            const auto& staged = processor.getServerBlockStager().getOutputStaging()[channel];
            samples.insert (samples.end(), staged, staged + SindralAudioProcessor::serverBlockSize);
        }

        return samples;
    }

    int countLogLines (SindralAudioProcessor& processor, const juce::String& text)
    {
        int count = 0;

        for (const auto& line : processor.getLogger().getLines())
            if (line.contains (text))
                ++count;

        return count;
    }

    bool logContains (SindralAudioProcessor& processor, const juce::String& text)
    {
        return countLogLines (processor, text) > 0;
    }

    bool hasUnit (const char* name)
    {
        // The key is zero-filled and strncpy copies at most one byte less than its size, so a long
        // name is cut short and the key still ends in a zero byte.
        int32 key[kSCNameLen]{};
        std::strncpy (reinterpret_cast<char*> (key), name, sizeof (key) - 1);
        return GetUnitDef (key) != nullptr;
    }

    bool hasSynthDef (World* world, const char* name)
    {
        int32 key[kSCNodeDefNameLen]{};
        std::strncpy (reinterpret_cast<char*> (key), name, sizeof (key) - 1);
        return World_GetGraphDef (world, key) != nullptr;
    }

    // On Linux, /proc/self/task has one entry for each thread of this process.
    int countThreads()
    {
        int count = 0;

        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator ("/proc/self/task"))
            ++count;

        return count;
    }
} // namespace servertest
