/*
 * Checks what a SindralAudioProcessor offers straight after construction, before any prepareToPlay
 * boots a world. It covers the reported latency, the parameter list, the bus setup and the layouts
 * that are accepted. It checks that program calls leave the state as it was, that the
 * KELDRA_VST_TRACE environment variable gates trace lines, and that the JUCE logger is handed over
 * and cleared. The last tests cover releasing resources without a node tree and the goodbye the
 * destructor prints.
 */
#include "SindralAudioProcessor.h"
#include "engine/Logging.h"
#include "support/StateBuilder.h"
#include "support/TestPatches.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST (ProcessorConstruction, ReportsLatencyParametersAndNoWorld)
{
    SindralAudioProcessor processor;

    // A latency of 64 samples is reported even though no world exists yet.
    EXPECT_EQ (processor.getLatencySamples(), 64);
    EXPECT_EQ (processor.getWorld(), nullptr);
    EXPECT_EQ (processor.getName(), "Keldra");

    const auto& params = processor.getParameters();
    // The 63 parameters are gain at index 0 followed by 62 control buses.
    ASSERT_EQ (params.size(), 63);

    auto* gain = dynamic_cast<juce::AudioParameterFloat*> (params[0]);
    ASSERT_NE (gain, nullptr);
    EXPECT_EQ (gain->getParameterID(), "gain");
    EXPECT_EQ (gain->getName (100), "Gain");
    EXPECT_FLOAT_EQ (gain->get(), 1.0f);
    EXPECT_FLOAT_EQ (gain->range.start, 0.0f);
    EXPECT_FLOAT_EQ (gain->range.end, 2.0f);
    EXPECT_FLOAT_EQ (gain->range.interval, 0.01f);

    for (int i = 0; i < 62; ++i)
    {
        SCOPED_TRACE (i);
        // Control bus i sits at parameter index 1 + i, after gain, with the ID "cb" followed by i
        // and a default of 0.5.
        auto* bus = dynamic_cast<ControlBusParameter*> (params[1 + i]);
        ASSERT_NE (bus, nullptr);
        // getBusParameter returns the same object the host sees in the parameter list, not a copy.
        EXPECT_EQ (bus, processor.getBusParameter (i));
        EXPECT_EQ (bus->getParameterID(), "cb" + juce::String (i));
        EXPECT_EQ (bus->getName (100), "Control Bus " + juce::String (i));
        EXPECT_FLOAT_EQ (bus->get(), 0.5f);
    }
}

TEST (ProcessorConstruction, HasSixStereoBusesWithTheExtraOutputsDisabled)
{
    SindralAudioProcessor processor;

    struct BusCase
    {
        bool isInput;
        int index;
        const char* name;
        bool enabled;
    };

    // The main input, sidechain and main output start enabled; the three extra stereo outputs
    // start disabled.
    const BusCase cases[] = {
        { true, 0, "Input", true },     { true, 1, "Sidechain", true }, { false, 0, "Output", true },
        { false, 1, "Out-3-4", false }, { false, 2, "Out-5-6", false }, { false, 3, "Out-7-8", false },
    };

    ASSERT_EQ (processor.getBusCount (true), 2);
    ASSERT_EQ (processor.getBusCount (false), 4);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto* bus = processor.getBus (c.isInput, c.index);
        ASSERT_NE (bus, nullptr);
        EXPECT_EQ (bus->getName(), c.name);
        EXPECT_EQ (bus->isEnabled(), c.enabled);
        EXPECT_EQ (bus->getDefaultLayout(), juce::AudioChannelSet::stereo());
    }

    // With every bus enabled, 4 stereo outputs give 8 channels and 2 stereo inputs give 4.
    processor.enableAllBuses();
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 8);
    EXPECT_EQ (processor.getTotalNumInputChannels(), 4);

    // This layout mixes mono, disabled, 5.1 and quad sets across the buses and is still accepted.
    juce::AudioProcessor::BusesLayout odd;
    odd.inputBuses.add (juce::AudioChannelSet::mono());
    odd.inputBuses.add (juce::AudioChannelSet::disabled());
    odd.outputBuses.add (juce::AudioChannelSet::create5point1());
    odd.outputBuses.add (juce::AudioChannelSet::mono());
    odd.outputBuses.add (juce::AudioChannelSet::disabled());
    odd.outputBuses.add (juce::AudioChannelSet::quadraphonic());
    EXPECT_TRUE (processor.checkBusesLayoutSupported (odd));
}

TEST (ProcessorConstruction, AHostsProgramCallsLeaveTheStateAsItWas)
{
    // The state is the patch: a host that switches or renames programs must not touch it.
    StateBuilder patch;
    // A synth with freq 330 and control bus 3 at 0.25 make the restored state differ from the
    // defaults.
    StateBuilder::setParameter (patch.addSynth (1001, TestPatches::sine()), "freq", 330.0);
    patch.setControlBus (3, 0.25);
    const auto blob = patch.toBlob();
    SindralAudioProcessor processor;
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
    juce::MemoryBlock before;
    processor.getStateInformation (before);

    // Program 3 is requested although only one program exists; neither call may change the state.
    processor.setCurrentProgram (3);
    processor.changeProgramName (0, "Lead");
    juce::MemoryBlock after;
    processor.getStateInformation (after);

    // The two state blobs must match byte for byte.
    EXPECT_EQ (before, after);
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "");
}

TEST (ProcessorConstruction, TraceLinesForBusParametersOnlyWhenTracing)
{
    struct TraceCase
    {
        const char* value; // nullptr: unset
        bool expectLine;
    };

    // An unset variable and an empty one both leave tracing off; "1" turns it on.
    const TraceCase cases[] = { { nullptr, false }, { "", false }, { "1", true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value == nullptr ? "unset" : c.value);

        if (c.value == nullptr)
            unsetenv ("KELDRA_VST_TRACE");
        else
            setenv ("KELDRA_VST_TRACE", c.value, 1);

        SindralAudioProcessor processor;
        // traceEnabled is a global flag that the constructor sets from the variable.
        EXPECT_EQ (traceEnabled.load(), c.expectLine);

        const auto before = processor.getLogger().getLines().size();
        // Gain changes never add a line, whether or not tracing is on.
        processor.getParameters()[0]->setValueNotifyingHost (0.25f); // gain: never traced
        processor.getBusParameter (3)->setValueNotifyingHost (0.25f);
        const auto lines = processor.getLogger().getLines();

        // Control bus 3 is host parameter 4 because gain takes index 0, so the expected line is
        // the processor's address, then "param 4 = 0.25".
        const auto expected = juce::String::formatted ("[%p] param %d = %g\n", (void*) &processor, 4, 0.25);

        if (c.expectLine)
        {
            ASSERT_EQ (lines.size(), before + 1);
            EXPECT_EQ (lines[lines.size() - 1], expected);
        }
        else
        {
            EXPECT_EQ (lines.size(), before);
        }
    }

    // Clears the variable so later tests start untraced.
    unsetenv ("KELDRA_VST_TRACE");
}

TEST (ProcessorConstruction, LatestProcessorOwnsTheJuceLoggerAndDestructionClearsIt)
{
    auto first = std::make_unique<SindralAudioProcessor>();
    // Constructing a processor makes its logger JUCE's current logger.
    EXPECT_EQ (juce::Logger::getCurrentLogger(), &first->getLogger());

    // "yes" enables tracing as well.
    setenv ("KELDRA_VST_TRACE", "yes", 1);
    auto second = std::make_unique<SindralAudioProcessor>();
    unsetenv ("KELDRA_VST_TRACE");

    EXPECT_EQ (juce::Logger::getCurrentLogger(), &second->getLogger());
    EXPECT_TRUE (traceEnabled.load());

    // Destroying the first processor clears the current logger, even though the second one had
    // taken it over.
    first.reset();
    EXPECT_EQ (juce::Logger::getCurrentLogger(), nullptr);
    second.reset();
    EXPECT_EQ (juce::Logger::getCurrentLogger(), nullptr);
}

TEST (ProcessorConstruction, ReleaseWithoutNodeTreeStopsTheWatcherAndKeepsTheProcessorUsable)
{
    SindralAudioProcessor processor;
    auto& watcher = processor.getSynthDefWatcher();
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory);
    // Starts the watcher's poll timer on the temp folder.
    watcher.watch (folder.getFullPathName(), SynthDefWatcher::pollIntervalMs);
    ASSERT_TRUE (watcher.isTimerRunning());
    ASSERT_EQ (watcher.getFolder(), folder);

    // Releasing without a node tree stops the timer and resets the folder to an empty File.
    processor.releaseResources();
    EXPECT_FALSE (watcher.isTimerRunning());
    EXPECT_EQ (watcher.getFolder(), juce::File());

    // A second release is harmless: there is still no world and the latency is unchanged.
    processor.releaseResources();
    EXPECT_EQ (processor.getWorld(), nullptr);
    EXPECT_EQ (processor.getLatencySamples(), 64);
}

TEST (ProcessorConstruction, DestructionOfAnUnbootedProcessorSaysGoodbye)
{
    // The destructor's goodbye goes to stdout even though no world was ever booted.
    testing::internal::CaptureStdout();
    {
        SindralAudioProcessor processor;
    }
    const auto output = testing::internal::GetCapturedStdout();
    EXPECT_NE (output.find ("Keldra bye\n"), std::string::npos);
}
