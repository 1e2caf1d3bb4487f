// Sizes a unit takes from a control when it starts, which no check of the definition can
// see: a state sets them to anything. Median's length below 1 sent its sort off the front of
// its arrays, writing as it went; every such length now renders as a length of 1. GVerb's
// room, largest room and spread size its delay lines and diffusers: a line or diffuser of
// no samples divided by zero, one of fewer samples than its delay wrote past its block, and
// a room grown at run time (or raised to one metre on the first block) read before its
// lines; a GVerb whose sizes do not fit is silent and one whose room changes stays inside
// its lines.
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

    constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
    constexpr float infinity = std::numeric_limits<float>::infinity();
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

TEST (HostileSizeControls, GVerbSizesFromControlsRenderFiniteOrSilent)
{
    enum class Expect
    {
        sound,  // finite and not silent
        silence // the unit could not size its lines
    };

    struct Case
    {
        const char* description;
        float room, largestRoom, spread;
        bool roomChanges;
        float laterRoom;
        Expect expect;
    };

    constexpr bool kept = false, changed = true;

    // GVerb.ar's own defaults are a room of 10, a largest room of 300 and a spread of 15.
    const Case cases[] = {
        { "the front end's defaults", 10.0f, 300.0f, 15.0f, kept, 0.0f, Expect::sound },
        { "a room grown at run time past the one the lines were sized for", 10.0f, 300.0f, 15.0f, changed, 250.0f,
          Expect::sound },
        { "a room below one, which the unit raises to one on its first block", 0.5f, 300.0f, 15.0f, kept, 0.0f,
          Expect::sound },
        { "a room shrunk at run time", 100.0f, 300.0f, 15.0f, changed, 2.0f, Expect::sound },
        { "a room set at run time to NaN", 10.0f, 300.0f, 15.0f, changed, notANumber, Expect::sound },
        { "a room set at run time to infinity", 10.0f, 300.0f, 15.0f, changed, infinity, Expect::sound },
        { "a room set at run time to minus infinity", 10.0f, 300.0f, 15.0f, changed, -infinity, Expect::sound },
        { "a room set at run time past a negative largest room", 1.0f, -300.0f, 15.0f, changed, 5.0f,
          Expect::sound },
        { "a room of zero", 0.0f, 300.0f, 15.0f, kept, 0.0f, Expect::silence },
        { "a negative room", -5.0f, 300.0f, 15.0f, kept, 0.0f, Expect::silence },
        { "a room of NaN", notANumber, 300.0f, 15.0f, kept, 0.0f, Expect::silence },
        { "a room of infinity", infinity, 300.0f, 15.0f, kept, 0.0f, Expect::silence },
        { "a room past the largest room's lines", 400.0f, 300.0f, 15.0f, kept, 0.0f, Expect::silence },
        { "a largest room of zero under the default room", 10.0f, 0.0f, 15.0f, kept, 0.0f, Expect::silence },
        { "a negative largest room under the default room", 10.0f, -300.0f, 15.0f, kept, 0.0f, Expect::silence },
        { "a largest room of NaN", 10.0f, notANumber, 15.0f, kept, 0.0f, Expect::silence },
        { "a largest room of infinity", 10.0f, infinity, 15.0f, kept, 0.0f, Expect::silence },
        { "a largest room of 1e30 metres", 10.0f, 1.0e30f, 15.0f, kept, 0.0f, Expect::silence },
        { "a largest room of minus infinity", 10.0f, -infinity, 15.0f, kept, 0.0f, Expect::silence },
        { "a spread past the diffusers", 10.0f, 300.0f, 200.0f, kept, 0.0f, Expect::silence },
        { "a spread of NaN", 10.0f, 300.0f, notANumber, kept, 0.0f, Expect::silence },
        { "a spread of 1e30", 10.0f, 300.0f, 1.0e30f, kept, 0.0f, Expect::silence },
        { "a spread of minus infinity", 10.0f, 300.0f, -infinity, kept, 0.0f, Expect::silence },
    };

    SindralAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    World* world = processor.getWorld();
    ASSERT_NE (world, nullptr);

    // Out.ar(0, GVerb.ar(WhiteNoise.ar, room, 3, 0.5, 0.5, spread, 1, 0.7, 0.5, largestRoom))
    W def ("hostileGVerb");
    const auto sizes = def.addControls ({ { "room", 10.0f }, { "largestRoom", 300.0f }, { "spread", 15.0f } });
    const auto noise = W::output (def.addUnit ("WhiteNoise", W::audio, {}, 1));
    const int verb =
        def.addUnit ("GVerb", W::audio,
                     { noise, sizes[0], def.constant (3.0f), def.constant (0.5f), def.constant (0.5f), sizes[2],
                       def.constant (1.0f), def.constant (0.7f), def.constant (0.5f), sizes[1] },
                     2);
    def.addUnit ("Out", W::audio, { def.constant (0.0f), W::output (verb, 0), W::output (verb, 1) }, 0);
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
            const ControlSetting settings[] = { { 0, c.room, -1 }, { 1, c.largestRoom, -1 }, { 2, c.spread, -1 } };
            id = processor.getServerHandle().newSynth ("hostileGVerb", -1, 1, settings, 3);
            ASSERT_NE (id, 0);
        }

        // The host gets a server block one block late: the first block out is from before.
        runBlocks (processor, 1);
        auto samples = runBlocks (processor, 8, 0);

        if (c.roomChanges)
        {
            {
                const juce::ScopedLock lock (processor.getServerLock());
                Node_SetControl (World_GetNode (world, id), 0, c.laterRoom);
            }
            const auto later = runBlocks (processor, 16, 0);
            samples.insert (samples.end(), later.begin(), later.end());
        }

        const auto right = runBlocks (processor, 4, 1);
        samples.insert (samples.end(), right.begin(), right.end());
        bool finite = true, silent = true;

        for (const float x : samples)
        {
            finite = finite && std::isfinite (x);
            silent = silent && x == 0.0f;
        }

        EXPECT_TRUE (finite);
        EXPECT_EQ (silent, c.expect == Expect::silence);

        const juce::ScopedLock lock (processor.getServerLock());
        Node_Delete (World_GetNode (world, id));
    }

    processor.releaseResources();
}
