// Sizes a unit takes from a control when it starts, which no check of the definition can
// see: a state sets them to anything. Median's length below 1 sent its sort off the front of
// its arrays, writing as it went; every such length now renders as a length of 1.
#include "ServerTestSupport.h"

#include "engine/defineSynthDefs.h"

#include <SC_Prototypes.h>
#include <SC_World.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

using namespace servertest;

namespace
{
    using W = SynthDefWriter;

    constexpr int resultBus = 5;
}

TEST (HostileSizeControls, MedianLengthsFromAControlRenderAsALengthOfOneOrMore)
{
    struct Case
    {
        const char* description;
        float length;
    };
    const Case cases[] = {
        { "zero", 0.0f },
        { "negative", -3.0f },
        { "a fraction below one", 0.5f },
        { "NaN", std::numeric_limits<float>::quiet_NaN() },
        { "minus infinity", -std::numeric_limits<float>::infinity() },
        { "far past the longest", 1.0e9f },
    };

    SindralAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    World* world = processor.getWorld();
    ASSERT_NE (world, nullptr);

    // A signal below every value the unit's record and its neighbours hold: a sort that
    // starts off the front of its arrays keeps walking.
    W def ("hostileMedian");
    const auto length = def.addControls ({ { "length", 3.0f } });
    const int median = def.addUnit ("Median", W::control, { length[0], def.constant (-FLT_MAX) }, 1);
    def.addUnit ("Out", W::control, { def.constant ((float) resultBus), W::output (median) }, 0);
    const auto bytes = def.build();

    {
        const juce::ScopedLock lock (processor.getServerLock());
        ASSERT_TRUE (defineSynthDefs (world, juce::MemoryBlock (bytes.data(), bytes.size())));
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);
        int32_t id = 0;

        {
            const juce::ScopedLock lock (processor.getServerLock());
            world->mControlBus[resultBus] = 12345.0f;
            const ControlSetting setting{ 0, c.length, -1 };
            id = processor.getServerHandle().newSynth ("hostileMedian", -1, 1, &setting, 1);
            ASSERT_NE (id, 0);
        }

        runBlocks (processor, 4);
        EXPECT_EQ (world->mControlBus[resultBus], -FLT_MAX);

        const juce::ScopedLock lock (processor.getServerLock());
        Node_Delete (World_GetNode (world, id));
    }

    processor.releaseResources();
}
