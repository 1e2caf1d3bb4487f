/*
 * Tests the scan command, which prints one JSON record of a VST3 bundle's identity and parameters
 * without preparing an instance, and describePlugin, which builds that record from an instance and
 * a PluginDescription. The scan tests run pelgrin as a process and check its exit code, error
 * output and parsed record, including the exact key order. The DescribePlugin test calls
 * describePlugin directly on an instance defined here, to reach cases no bundle can produce. One
 * test also checks that a two-class bundle is scanned, served and rendered as its first class.
 */
#include "DescribePlugin.h"
#include "Vst3ModuleFile.h"
#include "support/HostTestSupport.h"

#include <gtest/gtest.h>

using Scan = HostTest;

TEST_F (Scan, TheModuleFileThatABundleMapsToIsTheSamePlugIn)
{
    // On Windows JUCE opens only the module file inside a bundle; pelgrin finds it for a
    // bundle folder, and takes the module file itself too.
    const auto module = vst3ModuleFile (juce::File (testToneBundle()));
#if JUCE_WINDOWS
    // On Windows the module file lies inside the bundle folder; elsewhere vst3ModuleFile returns
    // the bundle path itself.
    EXPECT_TRUE (module.existsAsFile()) << module.getFullPathName();
    EXPECT_TRUE (module.isAChildOf (juce::File (testToneBundle())));
#else
    EXPECT_EQ (module, juce::File (testToneBundle()));
#endif
    // Scanning the bundle and scanning its module file must print identical records.
    const auto viaBundle = runPelgrin ({ "scan", testToneBundle().toStdString() });
    const auto viaModule = runPelgrin ({ "scan", module.getFullPathName().toStdString() });
    ASSERT_EQ (viaModule.exitCode, 0) << viaModule.errors;
    EXPECT_EQ (viaModule.output, viaBundle.output);
}

TEST_F (Scan, DescribesTheBundleAndItsParametersInOrder)
{
    const auto run = runPelgrin ({ "scan", testToneBundle().toStdString() });
    ASSERT_EQ (run.exitCode, 0) << run.errors;
    EXPECT_EQ (run.errors, "");
    ASSERT_TRUE (run.json.isObject()) << run.output;

    // Top-level keys must come in exactly this order, so the property loop compares order as well
    // as names.
    const juce::StringArray recordKeys{
        "name", "vendor", "version", "uid", "identifier", "is_instrument", "parameters"
    };
    juce::StringArray keys;

    for (const auto& property : run.json.getDynamicObject()->getProperties())
        keys.add (property.name.toString());

    EXPECT_EQ (keys, recordKeys);
    EXPECT_EQ (run.json["name"].toString(), "Keldra Test Tone");
    EXPECT_EQ (run.json["vendor"].toString(), "Keldra Tests");
    EXPECT_EQ (run.json["version"].toString(), "1.2.3");
    EXPECT_TRUE ((bool) run.json["is_instrument"]);
    // is_instrument must be a JSON boolean, not a number or a string.
    EXPECT_TRUE (run.json["is_instrument"].isBool());

    // Lower-case hex without prefix or leading zeros, and the same value the identifier ends with.
    const auto uid = run.json["uid"].toString();
    EXPECT_TRUE (uid.containsOnly ("0123456789abcdef")) << uid;
    // A leading zero would mean padding; the describePlugin test below shows the leading zero
    // digit being dropped.
    EXPECT_FALSE (uid.startsWith ("0"));
    EXPECT_TRUE (run.json["identifier"].toString().startsWith ("VST3-Keldra Test Tone-"));
    // The identifier begins with the format and plug-in name and ends with the uid in the same hex
    // form.
    EXPECT_TRUE (run.json["identifier"].toString().endsWith ("-" + uid));

    const auto* parameters = run.json["parameters"].getArray();
    ASSERT_NE (parameters, nullptr);

    struct Expected
    {
        juce::String name;
        double value, defaultValue;
        int steps;
    };

    // The instrument's four parameters, then the bypass that JUCE's VST3 wrapper adds. Values are
    // those of a fresh instance: scan never prepares it. Continuous VST3 parameters report
    // JUCE's default step count.
    const auto continuous = juce::AudioProcessor::getDefaultNumParameterSteps();
    const std::vector<Expected> expected{
        { "Level", 0.5, 0.5, continuous },
        { "Octave", 0.5, 0.5, continuous },
        { "Detune in cents", 0.0, 0.0, continuous },
        { "Mute", 0.0, 0.0, 2 },
        { "Bypass", 0.0, 0.0, 2 },
    };
    ASSERT_EQ (parameters->size(), (int) expected.size()) << run.output;

    // Each parameter record keeps this key order; id is present for all of these because they are
    // hosted VST3 parameters.
    const juce::StringArray parameterKeys{ "index", "name", "value", "default", "steps", "id" };

    for (int i = 0; i < parameters->size(); ++i)
    {
        const auto& parameter = parameters->getReference (i);
        SCOPED_TRACE (juce::JSON::toString (parameter, true).toStdString());
        juce::StringArray names;

        for (const auto& property : parameter.getDynamicObject()->getProperties())
            names.add (property.name.toString());

        EXPECT_EQ (names, parameterKeys);
        EXPECT_EQ ((int) parameter["index"], i);
        // Prefix match, since the third name is a full 127-character title.
        EXPECT_TRUE (parameter["name"].toString().startsWith (expected[(size_t) i].name));
        // Values and defaults are normalised to 0..1, so Octave's 0.5 is the middle of its range.
        EXPECT_DOUBLE_EQ ((double) parameter["value"], expected[(size_t) i].value);
        EXPECT_DOUBLE_EQ ((double) parameter["default"], expected[(size_t) i].defaultValue);
        EXPECT_EQ ((int) parameter["steps"], expected[(size_t) i].steps);
        // Hosted VST3 parameters carry their numeric VST3 ID as text.
        EXPECT_TRUE (parameter["id"].toString().containsOnly ("0123456789"));
        EXPECT_TRUE (parameter["id"].toString().isNotEmpty());
    }

    // VST3 carries parameter titles in 128 UTF-16 units with a terminator, so the longest
    // name a VST3 host can see has 127 characters, within the record's limit of 128.
    const auto longName = parameters->getReference (2)["name"].toString();
    // Exactly 127 shows the name was cut only by VST3 and not shortened further by the record.
    EXPECT_EQ (longName.length(), 127);
    EXPECT_TRUE (longName.startsWith ("Detune in cents, from nothing at all to a whole semitone upwards"));
}

TEST_F (Scan, MakesNoInstancePrepared)
{
    const auto run = runPelgrin ({ "scan", testToneBundle().toStdString() });
    ASSERT_EQ (run.exitCode, 0) << run.errors;
    // Scan leaves the prepared-instance count at zero, which is also why its reported values are
    // those of a fresh instance.
    EXPECT_EQ (preparedInstances(), 0);
}

TEST_F (Scan, AcceptsARelativePathAndIgnoresFurtherArguments)
{
    const auto relative = testToneBundle();
    const auto bundle = juce::File (relative);
    // The path is relative to folder, and the words after it must neither fail the scan nor change
    // the record.
    const auto run = runPelgrin ({ "scan", bundle.getRelativePathFrom (folder).toStdString(), "extra", "words" });
    ASSERT_EQ (run.exitCode, 0) << run.errors;
    EXPECT_EQ (run.json["name"].toString(), "Keldra Test Tone");
}

TEST_F (Scan, DescribesOnlyTheFirstOfTwoClassesInABundle)
{
    {
        // Both classes are there, in this order.
        const juce::ScopedJuceInitialiser_GUI messageThread;
        juce::VST3PluginFormat vst3;
        juce::OwnedArray<juce::PluginDescription> found;
        // findAllTypesForFile is given the module file, which is what JUCE opens on Windows.
        vst3.findAllTypesForFile (found, vst3ModuleFile (juce::File (testPairBundle())).getFullPathName());
        ASSERT_EQ (found.size(), 2);
        EXPECT_EQ (found[0]->name, "Keldra Test Pair One");
        EXPECT_EQ (found[1]->name, "Keldra Test Tone");
    }

    const auto pair = runPelgrin ({ "scan", testPairBundle().toStdString() });
    const auto tone = runPelgrin ({ "scan", testToneBundle().toStdString() });
    ASSERT_EQ (pair.exitCode, 0) << pair.errors;
    EXPECT_EQ (pair.json["name"].toString(), "Keldra Test Pair One");
    // The two bundles' first classes have different uids, so the pair's record is not a copy of
    // the tone's.
    EXPECT_NE (pair.json["uid"].toString(), tone.json["uid"].toString());
    EXPECT_TRUE (pair.json["identifier"].toString().startsWith ("VST3-Keldra Test Pair One-"));

    // The first class is the one that renders, in serve's ready line and in render.
    const auto served =
        runPelgrin ({ "serve", testPairBundle().toStdString(), "--workers", "2" }, "{\"cmd\": \"quit\"}\n");
    EXPECT_TRUE (juce::String (served.output)
                     .startsWith ("{\"ready\": true, \"version\": \"0.1.2\", \"plugin\": \"Keldra Test Pair One\""))
        << served.output;

    // Built directly so the plugin key points at the pair bundle.
    auto* job = new juce::DynamicObject();
    job->setProperty ("plugin", testPairBundle());
    job->setProperty (
        "jobs", array ({ object (
                    { { "frames", 4800 }, { "out", "pair.wav" }, { "notes", array ({ note (69, 0, 4800) }) } }) }));
    file ("pair.json").replaceWithText (juce::JSON::toString (juce::var (job)));
    const auto rendered = render ("pair.json");
    EXPECT_EQ (rendered.json["plugin"].toString(), "Keldra Test Pair One");
    // The first class plays key 69 as a first note at 440 Hz.
    EXPECT_NEAR (measureFrequency (readWav (file ("pair.wav")).samples, 0, 0, 4800, 48000.0), 440.0, 1.0);
}

namespace scanTest
{
    /** A parameter that is not a hosted one: it has no parameter ID. */
    class PlainParameter : public juce::AudioProcessorParameter
    {
    public:
        // Fixed values, so the record's value and default fields are easy to check; setValue
        // ignores writes.
        float getValue() const override { return 0.75f; }
        void setValue (float) override {}
        float getDefaultValue() const override { return 1.0f; }
        // Honours maximumLength, so a caller that limits the length gets at most that many
        // characters.
        juce::String getName (int maximumLength) const override
        {
            return juce::String ("Plain").substring (0, maximumLength);
        }
        juce::String getLabel() const override { return {}; }
        float getValueForText (const juce::String&) const override { return 0.0f; }
    };

    /** A plug-in instance made in the test, for what no VST3 bundle can show: names longer than
        a VST3 title holds, and parameters that are not hosted ones. */
    class LongNamedInstance : public juce::AudioPluginInstance
    {
    public:
        // A 200-character name, made from 20 repeats of ten letters, is longer than the record's
        // limit of 128; on a 0..1 range its default of 0.25 is also its normalised value.
        LongNamedInstance()
        {
            // Plain parameters, as no hosted instance would have them.
            juce::AudioProcessor::addParameter (new juce::AudioParameterFloat (
                { "long", 1 }, juce::String::repeatedString ("abcdefghij", 20), 0.0f, 1.0f, 0.25f));
            // AudioProcessor::addParameter takes ownership of both parameters.
            juce::AudioProcessor::addParameter (new PlainParameter());
        }

        // Stubs: the test never prepares, plays or saves this instance.
        void fillInPluginDescription (juce::PluginDescription&) const override {}
        const juce::String getName() const override { return "Long"; }
        void prepareToPlay (double, int) override {}
        void releaseResources() override {}
        void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
        double getTailLengthSeconds() const override { return 0.0; }
        bool acceptsMidi() const override { return false; }
        bool producesMidi() const override { return false; }
        juce::AudioProcessorEditor* createEditor() override { return nullptr; }
        bool hasEditor() const override { return false; }
        int getNumPrograms() override { return 1; }
        int getCurrentProgram() override { return 0; }
        void setCurrentProgram (int) override {}
        const juce::String getProgramName (int) override { return {}; }
        void changeProgramName (int, const juce::String&) override {}
        void getStateInformation (juce::MemoryBlock&) override {}
        void setStateInformation (const void*, int) override {}
    };

    TEST (DescribePlugin, CutsNamesAt128CharactersAndGivesIdsOnlyToHostedParameters)
    {
        LongNamedInstance instance;
        juce::PluginDescription description;
        description.name = "Long";
        // A uid whose top hex digit is zero shows that the printed uid drops leading zeros.
        description.uniqueId = 0x0badf00d;
        const auto record = describePlugin (instance, description);

        EXPECT_EQ (record["uid"].toString(), "badf00d");
        const auto& parameter = record["parameters"].getArray()->getReference (0);
        // 200 characters cut to the first 128.
        EXPECT_EQ (parameter["name"].toString(), juce::String::repeatedString ("abcdefghij", 20).substring (0, 128));
        EXPECT_DOUBLE_EQ ((double) parameter["value"], 0.25);
        // AudioParameterFloat is a hosted parameter, so its parameter ID string appears as id.
        EXPECT_EQ (parameter["id"].toString(), "long");

        const auto& plain = record["parameters"].getArray()->getReference (1);
        // The plain parameter's record has no id key at all, and steps is JUCE's default step
        // count, the int maximum, because PlainParameter does not override getNumSteps.
        EXPECT_EQ (juce::JSON::toString (plain, true),
                   R"({"index": 1, "name": "Plain", "value": 0.75, "default": 1.0, "steps": 2147483647})");
    }

} // namespace scanTest
