// What every Kel unit shares, run on each of them in a booted server: an empty block and a
// control input ramping across the first block after construction.

#include "KelBow.h"
#include "KelDelay.h"
#include "KelLimit.h"
#include "KelOsc.h"
#include "KelString.h"
#include "KelSuperSaw.h"
#include "KelUnitTestSupport.h"
#include "KelVerb.h"
#include "KelWave.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kelunittest;

namespace kelUnitFrameTest
{
// One unit to run: its inputs in input order, how many output buffers to compare, and how to reach
// the unit's parameter array through its own record type.
struct UnitCase
{
    const char* name;
    std::vector<float> inputs;
    int numOutputs;
    std::function<KelParam*(Unit*)> params;
};

// Built once on the first call and shared by both tests.
const std::vector<UnitCase>& unitCases()
{
    static const std::vector<UnitCase> cases{
        {"KelOsc", {440.0f, 2.0f, 0.5f, 0.0f}, 1, [] (Unit* u) { return static_cast<KelOsc*> (u)->params; }},
        {"KelSuperSaw", {220.0f, 0.5f, 0.5f, 0.5f}, 2, [] (Unit* u) { return static_cast<KelSuperSaw*> (u)->params; }},
        {"KelBow",
         {220.0f, 0.12f, 0.5f, 0.2f, 0.2f, 3.0f},
         1,
         [] (Unit* u) { return static_cast<KelBow*> (u)->params; }},
        {"KelWave",
         {220.0f, 1.0f, 0.3f, 0.2f, 0.5f, 0.7f, 3.0f},
         2,
         [] (Unit* u) { return static_cast<KelWave*> (u)->params; }},
        {"KelLimit", {0.2f, -0.2f, -1.0f, 0.08f, 0.003f}, 2, [] (Unit* u) { return static_cast<KelLimit*> (u)->params; }},
        {"KelVerb",
         {0.2f, -0.2f, 0.5f, 1.0f, 0.4f, 0.5f, 0.0f, 0.3f, 0.0f, 0.0f, 0.0f},
         2,
         [] (Unit* u) { return static_cast<KelVerb*> (u)->params; }},
        {"KelDelay",
         {0.2f, -0.2f, 0.01f, 0.02f, 0.4f, 0.35f, 120.0f, 0.25f, 0.2f, 0.5f, 0.0f, 0.3f},
         2,
         [] (Unit* u) { return static_cast<KelDelay*> (u)->params; }},
        {"KelString",
         {0.2f, 220.0f, 3.0f, 0.2f, 0.25f, 0.15f, 0.2f, 0.0f},
         1,
         [] (Unit* u) { return static_cast<KelString*> (u)->params; }},
    };
    return cases;
}

TEST (KelUnitFrame, BlockOfLengthZeroTakesTheInputsAndWritesNothing)
{
    for (const auto& c : unitCases())
    {
        UnitServer server;
        // Three blocks take the unit well past construction before input 0 is changed to 300.
        const int32_t node = server.start (c.name, c.inputs);
        server.run (3);
        server.set (node, 0, 300.0f);

        const juce::ScopedLock lock (server.processor.getServerLock());
        Unit* unit = server.unitOf (node);
        Graph* graph = unit->mParent;
        // Unit 0 is the definition's control unit. Calling it directly for one sample moves the
        // new value into the Kel unit's input without the Kel unit computing anything.
        graph->mUnits[0]->mCalcFunc (graph->mUnits[0], 1); // the controls take the new value

        // The output buffers as they stand, so the check can show that the zero-length call leaves
        // every sample untouched.
        std::vector<std::vector<float>> before;
        for (int k = 0; k < c.numOutputs; ++k)
            before.emplace_back (unit->mOutBuf[k], unit->mOutBuf[k] + blockSize);
        unit->mCalcFunc (unit, 0);
        for (int k = 0; k < c.numOutputs; ++k)
            EXPECT_EQ (std::vector<float> (unit->mOutBuf[k], unit->mOutBuf[k] + blockSize), before[(size_t) k])
                << c.name;

        // The first parameter reads input 0. After a zero-length block it must hold 300 with no
        // ramp and still point at input buffer 0.
        const KelParam& frequency = c.params (unit)[0];
        EXPECT_EQ (frequency.value, 300.0f) << c.name;
        EXPECT_EQ (frequency.slope, 0.0f) << c.name;
        EXPECT_EQ (frequency.in, unit->mInBuf[0]) << c.name;
    }
}

TEST (KelUnitFrame, ControlChangedBeforeTheFirstBlockRampsFromItsConstructionValue)
{
    for (const auto& c : unitCases())
    {
        UnitServer server;
        const int32_t node = server.start (c.name, c.inputs);
        server.run (1);
        // Reconstructing after one block makes construction read the original input 0. The set
        // then doubles that input before the next block.
        server.reconstruct (node); // construction sees the old frequency
        server.set (node, 0, 2.0f * c.inputs[0]);
        server.run (1);

        const KelParam& frequency = c.params (server.unitOf (node))[0];
        // For KelOsc with 440: start 440 and slope 440 / 64 = 6.875 per sample, and sample 63
        // reads 880, so the whole step is spread over the 64-sample block.
        EXPECT_EQ (frequency.start, c.inputs[0]) << c.name;
        EXPECT_EQ (frequency.slope, c.inputs[0] / 64.0f) << c.name;
        EXPECT_EQ (frequency.at (63), 2.0f * c.inputs[0]) << c.name;

        // The next block holds the new value exactly.
        server.run (1);
        EXPECT_EQ (frequency.slope, 0.0f) << c.name;
        EXPECT_EQ (frequency.at (0), 2.0f * c.inputs[0]) << c.name;
    }
}
} // namespace kelUnitFrameTest
