// Range texts that cannot map the host's 0 to 1 onto a control bus, reaching the processor
// through a restored state and through a definition's metadata file: none may put NaN or an
// infinity on a bus, in the host's value or in a saved state.
#include "server/ServerTestSupport.h"
#include "support/StateBuilder.h"
#include "support/TestPatches.h"

#include <SC_World.h>
#include <gtest/gtest.h>

#include <cmath>

using namespace servertest;

namespace controlBusRangeTest
{
    using TestPatches::sineWithCutoff;

    // One range text, whether the processor accepts it, and the range the bus parameter must end
    // up with; every unmappable text falls back to 0 to 1.
    struct RangeCase
    {
        const char* text;
        // Decides how many "cannot be mapped" lines each test expects: none when true, one when
        // false.
        bool mappable;
        float start, end; // the range in force
    };

    // Every text has three tokens, so a metadata line takes it as well.
    const RangeCase rangeCases[] = {
        { "-12 12 0.01", true, -12.0f, 12.0f }, { "0 1 -5", true, 0.0f, 1.0f }, // no step to snap to, as for an
                                                                                // interval of 0
        { "5 5 1", false, 0.0f, 1.0f },                                         // no width: 0/0 for the host
        { "10 0 1", false, 0.0f, 1.0f }, // the end below the start: the bus pinned at 10
        { "-inf 0 0.01", false, 0.0f, 1.0f },   { "0 inf 0", false, 0.0f, 1.0f }, { "nan 1 0", false, 0.0f, 1.0f },
        { "0 1 inf", false, 0.0f, 1.0f },      // snapping to an infinite step gives NaN
        { "-3e38 3e38 1", false, 0.0f, 1.0f }, // finite bounds whose width is not
        { "0 1e39 0.1", false, 0.0f, 1.0f },   // beyond a float
        { "a b c", false, 0.0f, 1.0f },        // words read as 0 0 0
    };

    // The exact log line for an unmappable range; for bus 7 and "5 5 1" it reads "Control bus 7:
    // the range '5 5 1' cannot be mapped; 0 to 1 is used".
    const juce::String unmappedLine (int bus, const char* text)
    {
        return "Control bus " + juce::String (bus) + ": the range '" + text + "' cannot be mapped; 0 to 1 is used";
    }

    // One block is needed because the parameter's value reaches the world's control bus only
    // through processBlock.
    void processOneBlock (SindralAudioProcessor& processor)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
    }

    /** The bus, the parameter and the state the processor saves all hold finite values, and
        the range in force is the one the case expects. */
    void expectFiniteEverywhere (SindralAudioProcessor& processor, int bus, const RangeCase& c)
    {
        auto* param = processor.getBusParameter (bus);
        EXPECT_FLOAT_EQ (param->getNormalisableRange().start, c.start);
        EXPECT_FLOAT_EQ (param->getNormalisableRange().end, c.end);
        // Read through the base class to get the host's normalised 0 to 1 value, where a
        // zero-width range would give 0/0.
        const float hostValue = static_cast<juce::AudioProcessorParameter*> (param)->getValue();
        EXPECT_TRUE (std::isfinite (hostValue)) << hostValue;
        EXPECT_TRUE (std::isfinite (param->get())) << param->get();

        processOneBlock (processor);
        const float busValue = processor.getWorld()->mControlBus[bus];
        EXPECT_TRUE (std::isfinite (busValue)) << busValue;
        // The bus must sit inside the range in force, e.g. between -12 and 12 for "-12 12 0.01",
        // and between 0 and 1 for every fallback.
        EXPECT_GE (busValue, c.start);
        EXPECT_LE (busValue, c.end);

        juce::MemoryBlock blob;
        processor.getStateInformation (blob);
        // The saved blob is read back as XML to inspect the value text itself, not the processor's
        // live state.
        const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
        ASSERT_NE (xml, nullptr);
        const auto saved = juce::ValueTree::fromXml (*xml)
                               .getChildWithName (StateIds::controlbuses)
                               .getChild (bus)[StateIds::cbValue]
                               .toString();
        // Checked both as a number and as text, since a saved "nan" or "inf" text might still read
        // as some finite number.
        EXPECT_TRUE (std::isfinite (saved.getDoubleValue())) << saved;
        EXPECT_FALSE (saved.containsIgnoreCase ("nan") || saved.containsIgnoreCase ("inf")) << saved;
    }

    // The time is rounded down to a whole second before secondsAhead is added, so the rewrite in
    // the metadata test is exactly 5 seconds later than the first write and the watcher sees a
    // newer file.
    bool writeWithTime (const juce::File& file, const SynthDefWriter& def, int secondsAhead)
    {
        const auto bytes = def.build();
        const auto now = juce::Time::getCurrentTime().toMilliseconds() / 1000 * 1000;
        return file.replaceWithData (bytes.data(), bytes.size()) &&
               file.setLastModificationTime (juce::Time (now + secondsAhead * 1000));
    }

    TEST (ControlBusRange, ARestoredStateNeverPutsAnUnmappableRangeOnItsBus)
    {
        constexpr int bus = 7;

        // Each case gets a fresh state and processor, so the log counts below start from zero.
        for (const auto& c : rangeCases)
        {
            SCOPED_TRACE (c.text);
            StateBuilder state;
            state.setControlBus (bus, 0.5, c.text);
            SindralAudioProcessor processor;
            const auto blob = state.toBlob();
            processor.setStateInformation (blob.getData(), (int) blob.getSize());
            processor.prepareToPlay (48000.0, 512);
            ASSERT_NE (processor.getWorld(), nullptr);

            EXPECT_EQ (countLogLines (processor, unmappedLine (bus, c.text)), c.mappable ? 0 : 1);
            // The general count also proves that no other bus reported an unmappable range.
            EXPECT_EQ (countLogLines (processor, "cannot be mapped"), c.mappable ? 0 : 1);
            expectFiniteEverywhere (processor, bus, c);

            // The user's text is kept as it was written, for a later fix by hand.
            EXPECT_EQ (processor.getState()
                           .getChildWithName (StateIds::controlbuses)
                           .getChild (bus)[StateIds::cbRange]
                           .toString(),
                       juce::String (c.text));
        }
    }

    // One processor takes every edit in turn, so the general count is measured against the lines
    // logged before each edit.
    TEST (ControlBusRange, AnEditedRangeIsCheckedAsARestoredOneIs)
    {
        constexpr int bus = 2;
        SindralAudioProcessor processor;
        processor.prepareToPlay (48000.0, 512);
        ASSERT_NE (processor.getWorld(), nullptr);

        for (const auto& c : rangeCases)
        {
            SCOPED_TRACE (c.text);
            const int before = countLogLines (processor, "cannot be mapped");
            processor.getState()
                .getChildWithName (StateIds::controlbuses)
                .getChild (bus)
                .setProperty (StateIds::cbRange, c.text, nullptr);
            EXPECT_EQ (countLogLines (processor, unmappedLine (bus, c.text)) > 0, ! c.mappable);
            EXPECT_EQ (countLogLines (processor, "cannot be mapped") - before, c.mappable ? 0 : 1);
            expectFiniteEverywhere (processor, bus, c);
        }
    }

    TEST (ControlBusRange, AMetadataRangeForAMappedControlIsCheckedBeforeItReachesTheBus)
    {
        constexpr int bus = 3;
        int secondsAhead = 0;

        for (const auto& c : rangeCases)
        {
            SCOPED_TRACE (c.text);
            TempFolder folder;
            const auto definition = folder.getFile().getChildFile ("sine.scsyndef");
            ASSERT_TRUE (writeWithTime (definition, sineDefinition(), secondsAhead));

            StateBuilder state;
            auto synth = state.addSynth (1001, sineDefinition());
            StateBuilder::mapParameter (synth, "amp", bus);
            state.setControlBus (bus, 0.5);
            state.setServerOption (StateIds::srvAutoReloadSynthDefs, true);
            state.setServerOption (StateIds::srvSynthDefPath, juce::String (folder.path()));

            SindralAudioProcessor processor;
            const auto blob = state.toBlob();
            processor.setStateInformation (blob.getData(), (int) blob.getSize());
            processor.prepareToPlay (48000.0, 512);
            ASSERT_NE (processor.getWorld(), nullptr);
            // This first call records the file's time, so that the rewrite below counts as a
            // change.
            processor.getSynthDefWatcher().timerCallback(); // records the file

            // The metadata file gives the control "amp", which is mapped to this bus, the case's
            // range as its three tokens.
            ASSERT_TRUE (
                folder.getFile().getChildFile ("sine.spec").replaceWithText (juce::String ("amp ") + c.text + "\n"));
            ASSERT_TRUE (writeWithTime (definition, sineWithCutoff(), secondsAhead += 5));
            processor.getSynthDefWatcher().timerCallback();
            // The reload must have happened, or the checks below would only see the range from
            // before it.
            ASSERT_EQ (countLogLines (processor, "Auto-reloaded SynthDef: sine"), 1);

            EXPECT_EQ (countLogLines (processor, unmappedLine (bus, c.text)), c.mappable ? 0 : 1);
            expectFiniteEverywhere (processor, bus, c);
        }
    }

    TEST (ControlBusRange, ASavedValueThatIsNoFiniteNumberIsNotUsed)
    {
        constexpr int bus = 4;
        const char* const values[] = { "nan", "-nan", "inf", "-inf" };

        for (const auto* value : values)
        {
            SCOPED_TRACE (value);
            StateBuilder state;
            // A valid range, so the only fault in the state is the value text set next.
            state.setControlBus (bus, 0.0, "-12 12 0.01");
            state.getState()
                .getChildWithName (StateIds::controlbuses)
                .getChild (bus)
                .setProperty (StateIds::cbValue, value, nullptr);
            SindralAudioProcessor processor;
            const auto blob = state.toBlob();
            processor.setStateInformation (blob.getData(), (int) blob.getSize());
            processor.prepareToPlay (48000.0, 512);
            ASSERT_NE (processor.getWorld(), nullptr);

            EXPECT_EQ (countLogLines (processor, "Control bus " + juce::String (bus) + ": the value '" + value +
                                                     "' is not a finite number and is not used"),
                       1);
            // The parameter keeps the value it had before the restore.
            EXPECT_FLOAT_EQ (processor.getBusParameter (bus)->get(), 0.5f);
            // With the bad value ignored, the usual checks still hold for the valid range.
            expectFiniteEverywhere (processor, bus, { "-12 12 0.01", true, -12.0f, 12.0f });
        }
    }

} // namespace controlBusRangeTest
