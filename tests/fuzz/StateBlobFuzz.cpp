// Fuzz target: a state blob restored into a processor whose world runs: its synth
// definitions checked and defined, its node tree built in the server, then a few blocks
// rendered with a note. Every definition it carries is also checked and parsed alone.
#include "preparedFuzzProcessor.h"
#include "StateIds.h"
#include "engine/SynthDefChecker.h"
#include "parseSynthDefHeader.h"

#include <cstddef>
#include <cstdint>

namespace
{
    void visitDefinitions (const juce::ValueTree& tree)
    {
        for (const auto& child : tree)
        {
            if (const auto* blob = child[StateIds::synthBlob].getBinaryData())
            {
                SynthDefChecker().findProblem (blob->getData(), blob->getSize());

                try
                {
                    parseSynthDefHeader (*blob);
                }
                catch (const InvalidSynthDef&)
                {
                    // refused: what a corrupt header should do
                }
            }

            visitDefinitions (child);
        }
    }

    constexpr int blocksPerState = 4;
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{

    auto& processor = preparedFuzzProcessor();
    processor.setStateInformation (data, (int) size);
    visitDefinitions (processor.getState().getChildWithName (StateIds::rootnode));

    juce::AudioBuffer<float> buffer (8, 64);

    for (int b = 0; b < blocksPerState; ++b)
    {
        juce::MidiBuffer midi;
        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        buffer.clear();
        processor.processBlock (buffer, midi);
    }

    return 0;
}
