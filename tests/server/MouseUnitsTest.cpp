// The mouse unit generators in a booted server, driven through the shared pointer state.
#include "ServerTestSupport.h"

#include "UIUGenJUCE.h"
#include "support/VirtualDisplay.h"

#include <SC_World.h>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <unistd.h>

namespace juce
{
    // JUCE's own step of its Linux message loop; this build has no modal loops to call.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

using namespace servertest;

namespace
{
    constexpr int outputBus = 100;
    enum Control
    {
        minimum,
        maximum,
        warp,
        lag
    };

    // Out.kr(100, UNIT.kr(min, max, warp, lag)); MouseButton takes min, max and lag.
    SynthDefWriter mouseDefinition (const char* unit)
    {
        SynthDefWriter def (unit);
        const auto controls = def.addControls ({ { "min", 0.0f }, { "max", 1.0f }, { "warp", 0.0f }, { "lag", 0.0f } });
        std::vector<SynthDefWriter::Input> inputs{ controls[minimum], controls[maximum], controls[warp],
                                                   controls[lag] };

        if (std::string (unit) == "MouseButton")
            inputs = { controls[minimum], controls[maximum], controls[lag] };

        const int mouse = def.addUnit (unit, SynthDefWriter::control, inputs, 1);
        def.addUnit ("Out", SynthDefWriter::control,
                     { def.constant ((float) outputBus), SynthDefWriter::output (mouse) }, 0);
        return def;
    }

    // Starts node 1000 in group 1: UNIT.kr(min, max, warp, lag) (MouseButton reads no warp).
    void startMouseUnit (SindralAudioProcessor& processor, const char* unit, float min, float max, float warpValue,
                         float lagTime)
    {
        const ControlSetting settings[] = {
            { minimum, min, -1 }, { maximum, max, -1 }, { warp, warpValue, -1 }, { lag, lagTime, -1 }
        };
        const juce::ScopedLock lock (processor.getServerLock());
        ASSERT_EQ (processor.getServerHandle().newSynth (unit, 1000, 1, settings, 4), 1000);
    }

    class MouseUnits : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE (useSynthDefinitions (
                processor, definitions,
                { mouseDefinition ("MouseX"), mouseDefinition ("MouseY"), mouseDefinition ("MouseButton") }));
            processor.prepareToPlay (48000.0, 512);
            ASSERT_NE (processor.getWorld(), nullptr);
            setPointer (0.0f, 0.0f, false);
        }

        static void setPointer (float x, float y, bool button)
        {
            mouseState().x = x;
            mouseState().y = y;
            mouseState().buttonDown = button;
        }

        void start (const char* unit, float min, float max, float warpValue, float lagTime)
        {
            startMouseUnit (processor, unit, min, max, warpValue, lagTime);
        }

        void setControl (int control, float value)
        {
            const juce::ScopedLock lock (processor.getServerLock());
            processor.getServerHandle().setNodeControl (1000, control, value);
        }

        // The unit's value after one more block.
        float nextValue()
        {
            runBlocks (processor, 1);
            return processor.getWorld()->mControlBus[outputBus];
        }

        TempFolder definitions;
        SindralAudioProcessor processor;
    };

    const float lagCoefficient = (float) std::exp (-6.907755278982137 / (0.2 * 750.0));
} // namespace

TEST_F (MouseUnits, MouseXScalesLinearlyOrExponentially)
{
    setPointer (0.5f, 0.0f, false);
    start ("MouseX", 100.0f, 1000.0f, 1.0f, 0.0f);
    EXPECT_FLOAT_EQ (nextValue(), 100.0f * std::pow (10.0f, 0.5f));
    EXPECT_NEAR (nextValue(), 316.2278f, 1e-3f);

    setControl (warp, 0.0f);
    EXPECT_FLOAT_EQ (nextValue(), 550.0f);
}

TEST_F (MouseUnits, MouseYFollowsItsAxis)
{
    setPointer (0.0f, 1.0f, false);
    start ("MouseY", 10.0f, 20.0f, 0.0f, 0.0f);
    EXPECT_FLOAT_EQ (nextValue(), 20.0f);
    setPointer (0.0f, 0.0f, false);
    EXPECT_FLOAT_EQ (nextValue(), 10.0f);
}

TEST_F (MouseUnits, MouseButtonSwitchesBetweenItsValues)
{
    start ("MouseButton", 3.0f, 7.0f, 0.0f, 0.0f);
    EXPECT_FLOAT_EQ (nextValue(), 3.0f);
    setPointer (0.0f, 0.0f, true);
    EXPECT_FLOAT_EQ (nextValue(), 7.0f);
}

TEST_F (MouseUnits, TheFirstValueIsTheTargetAndTheLagFollows)
{
    setPointer (0.5f, 0.0f, false);
    start ("MouseX", 100.0f, 1000.0f, 0.0f, 0.2f);
    EXPECT_FLOAT_EQ (nextValue(), 550.0f);

    setPointer (1.0f, 0.0f, false);
    const float expected = (550.0f - 1000.0f) * lagCoefficient + 1000.0f;
    EXPECT_FLOAT_EQ (nextValue(), expected);
    EXPECT_NEAR (lagCoefficient, 0.95499f, 1e-5f);
}

TEST_F (MouseUnits, AChangedLagAppliesFromTheFollowingBlock)
{
    setPointer (0.0f, 0.0f, false);
    start ("MouseX", 0.0f, 1000.0f, 0.0f, 0.2f);
    EXPECT_FLOAT_EQ (nextValue(), 0.0f);

    setPointer (1.0f, 0.0f, false);
    setControl (lag, 0.0f);
    const float lagged = (0.0f - 1000.0f) * lagCoefficient + 1000.0f;
    EXPECT_FLOAT_EQ (nextValue(), lagged);
    EXPECT_FLOAT_EQ (nextValue(), 1000.0f);
}

TEST_F (MouseUnits, TinyLevelsLeaveTheStateAtZero)
{
    // The constructor's value (the target) is dropped to a state of 0; the first block's
    // calculation then lags from 0, and each output is again too small to keep.
    start ("MouseX", 1e-16f, 1e-16f, 0.0f, 0.2f);
    const float fromZero = (0.0f - 1e-16f) * lagCoefficient + 1e-16f;
    EXPECT_FLOAT_EQ (nextValue(), fromZero);
    EXPECT_FLOAT_EQ (nextValue(), fromZero);
}

TEST (MouseListener, AMouseUnitLeavesMakingTheListenerToTheMessageLoop)
{
    // With a screen to follow, only the missing message loop keeps the listener away.
    if (access (VirtualDisplay::binary, X_OK) != 0)
        GTEST_SKIP() << VirtualDisplay::binary << " is missing: scripts/setup installs the xvfb package";

    VirtualDisplay server;
    ASSERT_FALSE (server.name.empty()) << "Xvfb did not report a display";
    setenv ("DISPLAY", server.name.c_str(), 1);
    // JUCE installs its X error handler only in stand-alone applications.
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });

    TempFolder definitions;
    SindralAudioProcessor processor;
    ASSERT_TRUE (useSynthDefinitions (processor, definitions, { mouseDefinition ("MouseX") }));
    processor.prepareToPlay (48000.0, 512);
    ASSERT_NE (processor.getWorld(), nullptr);
    EXPECT_FALSE (UIUGenJUCE::exists());

    startMouseUnit (processor, "MouseX", 0.0f, 1.0f, 0.0f, 0.0f);
    runBlocks (processor, 2);
    EXPECT_FALSE (UIUGenJUCE::exists()) << "the unit made the listener off the message thread";

    // The set-up the unit posted makes it once the loop runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);

    while (! UIUGenJUCE::exists() && std::chrono::steady_clock::now() < deadline)
        juce::dispatchNextMessageOnSystemQueue (true);

    EXPECT_TRUE (UIUGenJUCE::exists()) << "no set-up was posted";
}
