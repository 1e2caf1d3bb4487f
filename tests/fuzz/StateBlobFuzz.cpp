// Fuzz target: a state blob restored into a processor without a world, its node tree
// built and every synth definition it carries checked and parsed.
#include "SindralAudioProcessor.h"
#include "StateIds.h"
#include "buildNodeContainer.h"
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
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static auto* processor = new SindralAudioProcessor();
    processor->setStateInformation (data, (int) size);

    NodeContainer container;
    const auto rootNode = processor->getState().getChildWithName (StateIds::rootnode);
    buildNodeContainer (container, rootNode, 1);
    visitDefinitions (rootNode);
    return 0;
}
