// Unit records of a synth sit at their natural 8-byte alignment whatever the number of
// controls, for definitions the server loads at boot and for those defined later.
#include "ServerTestSupport.h"

#include "engine/defineSynthDefs.h"

#include <SC_Graph.h>
#include <SC_Prototypes.h>
#include <SC_World.h>
#include <gtest/gtest.h>

#include <cstdint>

using namespace servertest;

namespace unitAlignmentTest
{
    constexpr uintptr_t unitAlignment = 8;

    /** @p numControls controls, KelOsc reading the first, SinOsc, their product to bus 0. */
    SynthDefWriter oscillatorDefinition (const std::string& name, int numControls)
    {
        SynthDefWriter def (name);
        std::vector<std::pair<std::string, float>> controls;

        for (int i = 0; i < numControls; ++i)
            controls.emplace_back ("c" + std::to_string (i), 220.0f);

        // Every definition needs at least one control, because the units below read inputs[0].
        const auto inputs = def.addControls (controls);
        const int kel = def.addUnit ("KelOsc", SynthDefWriter::audio,
                                     { inputs[0], def.constant (2.0f), def.constant (0.5f), def.constant (0.0f) }, 1);
        const int sine = def.addUnit ("SinOsc", SynthDefWriter::audio, { inputs[0], def.constant (0.0f) }, 1);
        const int product =
            def.addUnit ("BinaryOpUGen", SynthDefWriter::audio,
                         { SynthDefWriter::output (kel), SynthDefWriter::output (sine) }, 1, SynthDefWriter::multiply);
        def.addUnit ("Out", SynthDefWriter::audio, { def.constant (0.0f), SynthDefWriter::output (product) }, 0);
        // A variant named with ".v" sets every control to 110, so each definition also yields a
        // second synth to check.
        def.addVariant (name + ".v", std::vector<float> ((size_t) numControls, 110.0f));
        return def;
    }

    std::vector<SynthDefWriter> definitionsOfEveryParity (const std::string& prefix)
    {
        std::vector<SynthDefWriter> definitions;

        // The counts mix odd and even control counts, so both parities are exercised for units
        // placed after the controls.
        for (int numControls : { 1, 2, 3, 5, 8 })
            definitions.push_back (oscillatorDefinition (prefix + std::to_string (numControls), numControls));

        return definitions;
    }

    /** Starts a synth of @p name in group 1, runs a block and lists its misplaced units. */
    std::vector<std::string> misalignedUnits (SindralAudioProcessor& processor, const std::string& name)
    {
        const juce::ScopedLock lock (processor.getServerLock());
        // The lock is held from synth creation through deletion, so no other block can run on this
        // node meanwhile; an id of 0 means the synth could not be made.
        const int32_t id = processor.getServerHandle().newSynth (name.c_str(), -1, 1, nullptr, 0);

        if (id == 0)
            return { "no synth " + name };

        auto* graph = reinterpret_cast<Graph*> (World_GetNode (processor.getWorld(), id));
        std::vector<std::string> misplaced;

        // Each unit address is taken modulo 8: an address ending in 0x...4 leaves 4 and is listed
        // by its unit index.
        for (uint32 i = 0; i < graph->mNumUnits; ++i)
            if (reinterpret_cast<uintptr_t> (graph->mUnits[i]) % unitAlignment != 0)
                misplaced.push_back (name + " unit " + std::to_string (i));

        // One block runs with the synth in place before Node_Delete frees it, still under the
        // lock.
        processor.runServerBlock();
        Node_Delete (&graph->mNode);
        return misplaced;
    }

    TEST (UnitAlignment, UnitRecordsAreEightByteAlignedForAnyControlCount)
    {
        TempFolder folder;
        SindralAudioProcessor processor;
        const auto atBoot = definitionsOfEveryParity ("boot");
        // These definitions are written to the folder before prepareToPlay, so the boot loads
        // them.
        ASSERT_TRUE (useSynthDefinitions (processor, folder, atBoot));
        processor.prepareToPlay (48000.0, 512);
        ASSERT_NE (processor.getWorld(), nullptr);

        const auto later = definitionsOfEveryParity ("later");

        {
            const juce::ScopedLock lock (processor.getServerLock());
            // The later set goes through defineSynthDefs as one file while the world runs, which
            // is the path taken after boot.
            const auto bytes = SynthDefWriter::buildFile (later);
            ASSERT_TRUE (defineSynthDefs (processor.getWorld(), juce::MemoryBlock (bytes.data(), bytes.size())));
        }

        for (const auto* definitions : { &atBoot, &later })
        {
            for (const auto& definition : *definitions)
            {
                SCOPED_TRACE (definition.getName());
                // Comparing with an empty list makes a failure print the names and indices of the
                // misplaced units, for both the definition and its variant.
                EXPECT_EQ (misalignedUnits (processor, definition.getName()), std::vector<std::string>());
                EXPECT_EQ (misalignedUnits (processor, definition.getName() + ".v"), std::vector<std::string>());
            }
        }
    }

} // namespace unitAlignmentTest
