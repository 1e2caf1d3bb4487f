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
#include <memory>
#include <unistd.h>

namespace juce
{
    // JUCE's own step of its Linux message loop; this build has no modal loops to call.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

using namespace servertest;

namespace
{
    // The control bus the test synths write to. Tests read the unit's value back from the world's
    // mControlBus at this index.
    constexpr int outputBus = 100;
    // These are the control indices in the order mouseDefinition adds its controls, and the same
    // indices name node controls in startMouseUnit and setControl.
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
        // Defaults are min 0, max 1, warp 0 and lag 0. startMouseUnit overrides all four.
        const auto controls = def.addControls ({ { "min", 0.0f }, { "max", 1.0f }, { "warp", 0.0f }, { "lag", 0.0f } });
        std::vector<SynthDefWriter::Input> inputs{ controls[minimum], controls[maximum], controls[warp],
                                                   controls[lag] };

        // MouseButton takes min, max and lag only, so its synth still declares a warp control that
        // nothing reads.
        if (std::string (unit) == "MouseButton")
            inputs = { controls[minimum], controls[maximum], controls[lag] };

        const int mouse = def.addUnit (unit, SynthDefWriter::control, inputs, 1);
        // Out takes the bus number as a constant first input, then the mouse unit's output.
        def.addUnit ("Out", SynthDefWriter::control,
                     { def.constant ((float) outputBus), SynthDefWriter::output (mouse) }, 0);
        return def;
    }

    // Starts node 1000 in group 1: UNIT.kr(min, max, warp, lag) (MouseButton reads no warp).
    void startMouseUnit (SindralAudioProcessor& processor, const char* unit, float min, float max, float warpValue,
                         float lagTime)
    {
        // All four controls are set, including warp for MouseButton, where it has no effect.
        const ControlSetting settings[] = {
            { minimum, min, -1 }, { maximum, max, -1 }, { warp, warpValue, -1 }, { lag, lagTime, -1 }
        };
        // Every call on the server handle in this file is made while holding the processor's
        // server lock. newSynth returns the new node's ID, 1000, in group 1.
        const juce::ScopedLock lock (processor.getServerLock());
        ASSERT_EQ (processor.getServerHandle().newSynth (unit, 1000, 1, settings, 4), 1000);
    }

    class MouseUnits : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // The definitions must be in place before prepareToPlay boots the world, because later
            // tests start synths by name.
            ASSERT_TRUE (useSynthDefinitions (
                processor, definitions,
                { mouseDefinition ("MouseX"), mouseDefinition ("MouseY"), mouseDefinition ("MouseButton") }));
            processor.prepareToPlay (48000.0, 512);
            ASSERT_NE (processor.getWorld(), nullptr);
            // The pointer state is shared and outlives each test, so every test starts from x 0, y
            // 0 and button up.
            setPointer (0.0f, 0.0f, false);
        }

        // Static because it writes to the shared mouseState, not to anything owned by the fixture.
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

        // Changes a control of the running node 1000. The tests then see the effect only in the
        // output of the next block.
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

    // The per-block factor of a one-pole lag with lag time 0.2, the value the lag tests pass. It
    // works out to about 0.95499, which one test checks.
    const float lagCoefficient = (float) std::exp (-6.907755278982137 / (0.2 * 750.0));
} // namespace

TEST_F (MouseUnits, MouseXScalesLinearlyOrExponentially)
{
    // With warp 1 the scaling is exponential: 100 × (1000/100)^0.5 = 316.2278. A second block
    // gives the same value. Setting warp back to 0 makes it linear: 100 + 0.5 × 900 = 550.
    setPointer (0.5f, 0.0f, false);
    start ("MouseX", 100.0f, 1000.0f, 1.0f, 0.0f);
    EXPECT_FLOAT_EQ (nextValue(), 100.0f * std::pow (10.0f, 0.5f));
    EXPECT_NEAR (nextValue(), 316.2278f, 1e-3f);

    setControl (warp, 0.0f);
    EXPECT_FLOAT_EQ (nextValue(), 550.0f);
}

TEST_F (MouseUnits, MouseYFollowsItsAxis)
{
    // MouseY maps y 1 to max (20) and y 0 to min (10), with no lag.
    setPointer (0.0f, 1.0f, false);
    start ("MouseY", 10.0f, 20.0f, 0.0f, 0.0f);
    EXPECT_FLOAT_EQ (nextValue(), 20.0f);
    setPointer (0.0f, 0.0f, false);
    EXPECT_FLOAT_EQ (nextValue(), 10.0f);
}

TEST_F (MouseUnits, MouseButtonSwitchesBetweenItsValues)
{
    // Button up gives min (3), button down gives max (7).
    start ("MouseButton", 3.0f, 7.0f, 0.0f, 0.0f);
    EXPECT_FLOAT_EQ (nextValue(), 3.0f);
    setPointer (0.0f, 0.0f, true);
    EXPECT_FLOAT_EQ (nextValue(), 7.0f);
}

TEST_F (MouseUnits, TheFirstValueIsTheTargetAndTheLagFollows)
{
    setPointer (0.5f, 0.0f, false);
    start ("MouseX", 100.0f, 1000.0f, 0.0f, 0.2f);
    // The first block outputs the target 550 with no lag. After the pointer moves to x 1, one lag
    // step toward 1000 gives (550 − 1000) × 0.95499 + 1000 ≈ 570.25.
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
    // Lag drops to 0 in the same block as the move, yet that block still lags: (0 − 1000) ×
    // 0.95499 + 1000 ≈ 45.01. Only the block after it jumps straight to 1000.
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
    // 1e-16 × (1 − 0.95499) ≈ 4.5e-18, the same on both blocks.
    const float fromZero = (0.0f - 1e-16f) * lagCoefficient + 1e-16f;
    EXPECT_FLOAT_EQ (nextValue(), fromZero);
    EXPECT_FLOAT_EQ (nextValue(), fromZero);
}

namespace
{
    /** A virtual screen for the listener to follow, as DISPLAY. */
    class MouseListener : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Skips the test when the Xvfb binary can't be run. Otherwise it starts a display and
            // points DISPLAY at it before any JUCE code opens a connection.
            if (access (VirtualDisplay::binary, X_OK) != 0)
                GTEST_SKIP() << VirtualDisplay::binary << " is missing: scripts/setup installs the xvfb package";

            server = std::make_unique<VirtualDisplay>();
            ASSERT_FALSE (server->name.empty()) << "Xvfb did not report a display";
            setenv ("DISPLAY", server->name.c_str(), 1);
            // JUCE installs its X error handler only in stand-alone applications.
            XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
        }

        // Owns the virtual display for the whole test, so it is torn down with the fixture.
        std::unique_ptr<VirtualDisplay> server;
    };
} // namespace

TEST_F (MouseListener, AMouseUnitLeavesMakingTheListenerToTheMessageLoop)
{
    // With a screen to follow, only the missing message loop keeps the listener away.
    TempFolder definitions;
    SindralAudioProcessor processor;
    ASSERT_TRUE (useSynthDefinitions (processor, definitions, { mouseDefinition ("MouseX") }));
    processor.prepareToPlay (48000.0, 512);
    ASSERT_NE (processor.getWorld(), nullptr);
    // The listener must not exist before the unit runs. Otherwise the later checks would show
    // nothing.
    EXPECT_FALSE (UIUGenJUCE::exists());

    startMouseUnit (processor, "MouseX", 0.0f, 1.0f, 0.0f, 0.0f);
    runBlocks (processor, 2);
    EXPECT_FALSE (UIUGenJUCE::exists()) << "the unit made the listener off the message thread";

    // The set-up the unit posted makes it once the loop runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);

    // Passing true makes each call return when the queue is empty. The loop keeps pumping for up
    // to five seconds, until the posted set-up has made the listener.
    while (! UIUGenJUCE::exists() && std::chrono::steady_clock::now() < deadline)
        juce::dispatchNextMessageOnSystemQueue (true);

    EXPECT_TRUE (UIUGenJUCE::exists()) << "no set-up was posted";
}

TEST_F (MouseListener, APressDragAndReleaseInAWindowMoveThePointerAndSwitchTheButton)
{
    // JUCE calls its mouse listeners' mouseMove only while no button is held: a press, a
    // drag and a release reach them as mouseDown, mouseDrag and mouseUp.
    // Out.kr(100, [MouseX.kr, MouseY.kr, MouseButton.kr]), each from 0 to 1 without lag.
    SynthDefWriter def ("pointer");
    // Constant inputs give each unit min 0, max 1, warp 0 and lag 0. MouseButton takes only min,
    // max and lag.
    const auto zero = def.constant (0.0f), one = def.constant (1.0f);
    const int x = def.addUnit ("MouseX", SynthDefWriter::control, { zero, one, zero, zero }, 1);
    const int y = def.addUnit ("MouseY", SynthDefWriter::control, { zero, one, zero, zero }, 1);
    const int button = def.addUnit ("MouseButton", SynthDefWriter::control, { zero, one, zero }, 1);
    // The three outputs land on consecutive buses 100, 101 and 102, which the loop below reads as
    // bus[0..2].
    def.addUnit ("Out", SynthDefWriter::control,
                 { def.constant ((float) outputBus), SynthDefWriter::output (x), SynthDefWriter::output (y),
                   SynthDefWriter::output (button) },
                 0);

    TempFolder definitions;
    SindralAudioProcessor processor;
    ASSERT_TRUE (useSynthDefinitions (processor, definitions, { def }));
    processor.prepareToPlay (48000.0, 512);
    ASSERT_NE (processor.getWorld(), nullptr);

    {
        const juce::ScopedLock lock (processor.getServerLock());
        // The synth has no controls, since all its inputs are constants, so no settings are
        // passed.
        ASSERT_EQ (processor.getServerHandle().newSynth ("pointer", 1000, 1, nullptr, 0), 1000);
    }

    // The set-up the unit posted, run as the message loop would run it.
    UIUGenJUCE::setupListener();
    ASSERT_TRUE (UIUGenJUCE::exists());
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE (display, nullptr);
    // These scales turn global pixels into fractions of the primary display's total area. On a
    // 400-pixel-wide display, for example, x 100 would read 0.25.
    const float xScale = 1.0f / (float) display->totalArea.getWidth();
    const float yScale = 1.0f / (float) display->totalArea.getHeight();

    juce::Component window;
    window.setBounds (0, 0, 400, 300);
    // Putting the component on the desktop gives it a peer, and the steps inject their mouse
    // events through that peer.
    window.addToDesktop (0);
    window.setVisible (true);
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);

    struct Step
    {
        const char* what;
        juce::Point<int> at;
        bool held;
    };

    // The release happens at the point of the last drag, and a plain move comes after it, so
    // moving, pressing, dragging and releasing each reach the listener.
    const Step steps[] = {
        { "moved", { 40, 30 }, false },       { "pressed", { 100, 50 }, true },    { "dragged", { 200, 120 }, true },
        { "dragged on", { 300, 240 }, true }, { "released", { 300, 240 }, false }, { "moved again", { 20, 10 }, false },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        const auto mods =
            step.held ? juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys();
        // The event is handed to the peer directly, with the left-button modifier only on held
        // steps, so no real X input is needed.
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, step.at.toFloat(), mods,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                juce::Time::currentTimeMillis());
        runBlocks (processor, 1);

        // The expected point comes from the window's own mapping to global coordinates, wherever
        // the display actually placed it.
        const auto onScreen = window.localPointToGlobal (step.at);
        const float* bus = processor.getWorld()->mControlBus + outputBus;
        EXPECT_FLOAT_EQ (bus[0], (float) onScreen.x * xScale);
        // The y value is inverted, so the top edge of the screen reads 1.
        EXPECT_FLOAT_EQ (bus[1], 1.0f - (float) onScreen.y * yScale);
        EXPECT_EQ (bus[2], step.held ? 1.0f : 0.0f);
    }

    // Removes the window and the listener, so neither carries into later tests.
    window.removeFromDesktop();
    UIUGenJUCE::deleteListener();
}
