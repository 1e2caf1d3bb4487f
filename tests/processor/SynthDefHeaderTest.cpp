/*
 * Tests parseSynthDefHeader, which reads a definition's name, initial control values and control
 * names and throws InvalidSynthDef for a bad header, version or count. The file also covers
 * makeSynthParameters, defaultRangeText and MemoryInputPStream's string reads. HeaderBytes writes
 * just the start of a version 2 file up to the control names, so each case sets the control count
 * and the (name, index) pairs directly. The name cases fix how names are spread over controls: a
 * name covering several controls becomes name[1], name[2] and so on, and controls with no name
 * before them get bracketed numbers.
 */
#include "MemoryInputPStream.h"
#include "StateIds.h"
#include "makeSynthParameters.h"
#include "parseSynthDefHeader.h"
#include "support/SynthDefWriter.h"
#include "support/TestPatches.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace synthDefHeaderTest
{
    // A version 2 file with only what the header reader looks at, then nothing.
    struct HeaderBytes
    {
        // Filled big-endian by the helpers below, in the order the reader expects.
        std::vector<uint8_t> bytes;

        void i32 (int32_t v)
        {
            for (int s = 24; s >= 0; s -= 8)
                bytes.push_back ((uint8_t) ((uint32_t) v >> s));
        }
        void i16 (int16_t v)
        {
            bytes.push_back ((uint8_t) ((uint16_t) v >> 8));
            bytes.push_back ((uint8_t) v);
        }
        void f32 (float f)
        {
            int32_t bits;
            std::memcpy (&bits, &f, 4);
            i32 (bits);
        }
        void pstring (const std::string& s)
        {
            bytes.push_back ((uint8_t) s.size());
            bytes.insert (bytes.end(), s.begin(), s.end());
        }

        // Writes the 32-bit tag, the version, a definition count of 1, the name, one constant
        // (0.5), numControls initial values equal to their indices, then the names with their
        // indices. Because initial value i equals i, the name cases can check values too.
        static HeaderBytes make (const std::string& name, int numControls,
                                 const std::vector<std::pair<std::string, int>>& names, int32_t version = 2)
        {
            HeaderBytes h;
            // The tag the reader compares first; the "wrong magic" case breaks it.
            h.i32 (0x53436766);
            h.i32 (version);
            h.i16 (1);
            h.pstring (name);
            // One constant, so the reader must step over a count and a float before the controls.
            h.i32 (1);
            h.f32 (0.5f);
            h.i32 (numControls);
            for (int i = 0; i < numControls; ++i)
                h.f32 ((float) i);
            h.i32 ((int32_t) names.size());
            for (const auto& [n, index] : names)
            {
                h.pstring (n);
                h.i32 (index);
            }
            return h;
        }

        // Copies the bytes into the MemoryBlock form that parseSynthDefHeader takes.
        juce::MemoryBlock block() const { return juce::MemoryBlock (bytes.data(), bytes.size()); }
    };

    TEST (SynthDefHeader, ControlNamesExpandArraysByIndex)
    {
        struct Case
        {
            const char* description;
            int numControls;
            std::vector<std::pair<std::string, int>> names;
            std::vector<std::string> expected;
        };

        // A name covers controls from its index up to the next higher named index or the last
        // control. If it covers more than one, its entries are numbered from 1. With 7 controls
        // and indices 0, 1, 4 and 5, b covers 1 to 3 and becomes b[1] to b[3], and d covers 5 and
        // 6.
        const Case cases[] = {
            { "scalars", 2, { { "freq", 0 }, { "amp", 1 } }, { "freq", "amp" } },
            { "arrays in the middle and at the end",
              7,
              { { "a", 0 }, { "b", 1 }, { "c", 4 }, { "d", 5 } },
              { "a", "b[1]", "b[2]", "b[3]", "c", "d[1]", "d[2]" } },
            { "one name for three controls", 3, { { "x", 0 } }, { "x[1]", "x[2]", "x[3]" } },
            { "no names", 2, {}, { "[1]", "[2]", "[3]" } },
            // Each unnamed control before the first name takes a bracketed empty name, and the
            // name keeps its own index (before, "late" landed at 3 of 3 controls).
            { "first index above 0", 3, { { "late", 2 } }, { "[1]", "[2]", "late" } },
            { "an unnamed control before gate", 2, { { "gate", 1 } }, { "[1]", "gate" } },
            { "an unnamed control before an array", 4, { { "a", 1 }, { "b", 3 } }, { "[1]", "a[1]", "a[2]", "b" } },
            // The front end numbers controls by rate (trigger controls first) but writes the
            // names in argument order, so indices can go down: each name keeps its index.
            { "indices out of order", 3, { { "a", 1 }, { "t_trig", 0 }, { "b", 2 } }, { "t_trig", "a", "b" } },
            { "an array among names out of order",
              5,
              { { "b", 3 }, { "a", 0 }, { "c", 4 } },
              { "a[1]", "a[2]", "a[3]", "b", "c" } },
            { "a later name for the same index replaces the earlier",
              2,
              { { "a", 0 }, { "b", 0 }, { "c", 1 } },
              { "b", "c" } },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.description);
            // The name is always "def" and the initial values are 0, 1, 2 and so on, so both are
            // checked along with the names.
            const auto parsed = parseSynthDefHeader (HeaderBytes::make ("def", c.numControls, c.names).block());
            EXPECT_EQ (parsed.name, "def");
            ASSERT_EQ (parsed.controlNames.size(), (int) c.expected.size());
            for (size_t i = 0; i < c.expected.size(); ++i)
                EXPECT_EQ (parsed.controlNames[(int) i], juce::String (c.expected[i]));
            ASSERT_EQ (parsed.numInitialValues, c.numControls);
            for (int i = 0; i < c.numControls; ++i)
                EXPECT_EQ (parsed.initialValues[(size_t) i], (float) i);
        }
    }

    TEST (SynthDefHeader, IndicesThatGoDownAndUpExpandNoMoreThanOneNamePerControl)
    {
        // 45 KB: every second name jumps to the last control and back, which expanded the
        // whole range each time (about 10^7 names).
        constexpr int numControls = 5000;
        std::vector<std::pair<std::string, int>> names;
        // 3500 names alternate between the last control ("hi") and control 0 ("lo").
        for (int i = 0; i < 3500; ++i)
            names.push_back ({ i % 2 == 0 ? "hi" : "lo", i % 2 == 0 ? numControls - 1 : 0 });

        const auto bytes = HeaderBytes::make ("zigzag", numControls, names).block();
        // Over 40000 bytes, so the input is large and the bound below is what keeps the output
        // small.
        ASSERT_GT (bytes.getSize(), 40000u);
        const auto parsed = parseSynthDefHeader (bytes);
        // At most one entry per control plus one per name, so no jump may expand the whole range
        // again.
        EXPECT_LE (parsed.controlNames.size(), numControls + 1 + (int) names.size());
        // Each name at its index: the last "lo" at 0 spans the gap up to the last "hi".
        EXPECT_EQ (parsed.controlNames[0], "lo[1]");
        // The final "lo" at 0 spans controls 0 to 4998, which is 4999 entries numbered from 1, so
        // control 4998 is lo[4999]. "hi" at 4999 covers one control and stays unnumbered.
        EXPECT_EQ (parsed.controlNames[numControls - 2], "lo[" + juce::String (numControls - 1) + "]");
        EXPECT_EQ (parsed.controlNames[numControls - 1], "hi");
    }

    TEST (SynthDefHeader, TheFrontEndsArgumentOrderGivesEachControlItsOwnName)
    {
        // This voice numbers its controls by rate but lists the names in argument order, so the
        // parsed list must follow the indices.
        const auto bytes = TestPatches::argumentOrderVoice().build();
        const auto parsed = parseSynthDefHeader (juce::MemoryBlock (bytes.data(), bytes.size()));
        EXPECT_EQ (parsed.name, "nm");
        EXPECT_EQ (parsed.controlNames.joinIntoString (","), "i_phase,t_trig,a_in,out,freq,gate");
        ASSERT_EQ (parsed.numInitialValues, 6);
        EXPECT_EQ (parsed.initialValues[0], 0.25f);
        EXPECT_EQ (parsed.initialValues[4], 440.0f);
        EXPECT_EQ (parsed.initialValues[5], 1.0f);

        // The parameters the state gets carry the same names at the same indices.
        const auto parameters = makeSynthParameters (parsed);
        // makeSynthParameters gives one child per control, with pIdx equal to the control index.
        // "gate" gets the same range text as in DefaultRangeTexts.
        ASSERT_EQ (parameters.getNumChildren(), 6);
        EXPECT_EQ (parameters.getChild (5)[StateIds::pName].toString(), "gate");
        EXPECT_EQ ((int) parameters.getChild (5)[StateIds::pIdx], 5);
        EXPECT_EQ (parameters.getChild (5)[StateIds::pRange].toString(), "0 1 1");
    }

    TEST (SynthDefHeader, ANaNControlDefaultStartsAtZeroSoTheStateCanBeSaved)
    {
        // A fuzzer's find: JUCE's number writer converts a NaN double to an int.
        SynthDefWriter def ("nan");
        // The NaN default is followed by a finite one, to show only the bad value changes.
        def.addControls ({ { "x", std::numeric_limits<float>::quiet_NaN() }, { "y", 2.0f } });
        const auto bytes = def.build();
        const auto parameters =
            makeSynthParameters (parseSynthDefHeader (juce::MemoryBlock (bytes.data(), bytes.size())));
        ASSERT_EQ (parameters.getNumChildren(), 2);
        EXPECT_EQ ((double) parameters.getChild (0)[StateIds::pDefaultValue], 0.0);
        EXPECT_EQ ((double) parameters.getChild (1)[StateIds::pDefaultValue], 2.0);
        // The XML written for the state must hold 0.0 for that default.
        EXPECT_TRUE (parameters.createXml()->toString().contains ("pDefaultValue=\"0.0\""));
    }

    TEST (SynthDefHeader, ALongNameIsReadWholeAndTheRestFromTheRightPlace)
    {
        // 200 characters still fit the one-byte length, so the reader must take the whole name and
        // continue just past its last byte.
        const std::string longName (200, 'q');
        const auto parsed =
            parseSynthDefHeader (HeaderBytes::make (longName, 2, { { "freq", 0 }, { "amp", 1 } }).block());
        EXPECT_EQ (parsed.name, juce::String (longName));
        EXPECT_EQ (parsed.controlNames.joinIntoString (","), "freq,amp");
    }

    TEST (SynthDefHeader, TheWritersDefinitionsParse)
    {
        SynthDefWriter def ("written");
        def.addControls ({ { "cutoff", 1000.0f }, { "gate", 1.0f } });
        const auto bytes = def.build();
        const auto parsed = parseSynthDefHeader (juce::MemoryBlock (bytes.data(), bytes.size()));
        EXPECT_EQ (parsed.name, "written");
        EXPECT_EQ (parsed.controlNames.joinIntoString (","), "cutoff,gate");
        EXPECT_EQ (parsed.initialValues[0], 1000.0f);
        // The parsed result keeps the whole file, not only the header it read.
        EXPECT_EQ (parsed.data.getSize(), bytes.size());
    }

    TEST (SynthDefHeader, BadHeadersAndCountsAreRefusedWithInvalidSynthDef)
    {
        auto hugeControls = HeaderBytes::make ("def", 0, {});
        // With no controls and no names, the file ends with two four-byte fields: the control
        // count and the name count. Dropping both and writing 0x7fffffff as the control count
        // claims more floats than remain.
        hugeControls.bytes.resize (hugeControls.bytes.size() - 8);
        hugeControls.i32 (0x7fffffff);

        auto hugeNames = HeaderBytes::make ("def", 1, {});
        // With one control and no names, the last four bytes are the name count, which becomes
        // 0x7fffffff with no names after it.
        hugeNames.bytes.resize (hugeNames.bytes.size() - 4);
        hugeNames.i32 (0x7fffffff);

        struct Case
        {
            const char* description;
            juce::MemoryBlock bytes;
            const char* message;
        };

        // Both version 1 and version 3 are refused, while every accepted header in these tests is
        // version 2.
        const Case cases[] = {
            { "wrong magic", juce::MemoryBlock ("SCgg\0\0\0\2", 8), "Invalid SyntDef header" },
            { "empty", juce::MemoryBlock(), "Invalid SyntDef header" },
            { "version 1", HeaderBytes::make ("def", 1, {}, 1).block(), "SynthDef version not supported" },
            { "version 3", HeaderBytes::make ("def", 1, {}, 3).block(), "SynthDef version not supported" },
            { "more controls than bytes", hugeControls.block(), "SynthDef control count out of range" },
            { "more names than bytes", hugeNames.block(), "SynthDef control name count out of range" },
            { "a name index past the controls", HeaderBytes::make ("def", 2, { { "x", 2000000000 } }).block(),
              "SynthDef control index out of range" },
            { "a negative name index", HeaderBytes::make ("def", 2, { { "x", -3 } }).block(),
              "SynthDef control index out of range" },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.description);
            // Each case must throw InvalidSynthDef with exactly its message. Returning normally is
            // a failure, and any other exception type leaves the loop.
            try
            {
                parseSynthDefHeader (c.bytes);
                ADD_FAILURE() << "no exception";
            }
            catch (const InvalidSynthDef& e)
            {
                EXPECT_STREQ (e.what(), c.message);
            }
        }
    }

    TEST (SynthDefHeader, DefaultRangeTexts)
    {
        struct Case
        {
            const char* name;
            float value;
            const char* expected;
        };

        // Known names get fixed ranges. Other names are ranged from their default: 440 gives 88 to
        // 2200, a fifth to five times. A default of 1 gives 0 to 5, -10 gives -50 to -2, and -1
        // gives -5 to 0. Infinite or very large defaults fall back to -1 to 1. Name matching is
        // case-sensitive, so "Freq" takes the derived range.
        const Case cases[] = {
            { "gate", 1.0f, "0 1 1" },
            { "freq", 440.0f, "20 22000 0.1" },
            { "amp", 0.1f, "0 1 0.001" },
            { "pan", 0.0f, "-1 1 0.001" },
            { "pitch", 0.0f, "-12 12 0.01" },
            { "out", 0.0f, "0 15 1" },
            { "cutoff", 1000.0f, "200 5000 0.001" },
            { "depth", -0.5f, "-1 1 0.001" },
            { "offset", 0.0f, "-1 1 0.001" },
            { "x", 440.0f, "88 2200 0.001" },
            { "x", 1.0f, "0 5 0.001" },
            { "x", -10.0f, "-50 -2 0.001" },
            { "x", -1.0f, "-5 0 0.001" },
            { "Freq", 440.0f, "88 2200 0.001" },
            { "x", std::numeric_limits<float>::infinity(), "-1 1 0.001" },
            { "x", 1e30f, "-1 1 0.001" },
        };

        for (const auto& c : cases)
            EXPECT_EQ (defaultRangeText (c.name, c.value), juce::String (c.expected)) << c.name << " " << c.value;
    }

    TEST (MemoryInputPStream, StringsStopAtZeroBytesAndAtTheEnd)
    {
        // The first length, 5, claims five characters, but the zero byte ends the string after
        // "ab". The read still moves past all five, to position 6. The last length, 9, claims nine
        // characters where only "z" remains, so that string stops at the end of the data.
        const uint8_t data[] = { 5, 'a', 'b', 0, 'c', 'd', 2, 'x', 'y', 9, 'z' };
        MemoryInputPStream in (data, sizeof (data));
        EXPECT_EQ (in.readPString(), "ab");
        EXPECT_EQ (in.getPosition(), 6);
        EXPECT_EQ (in.readPString(), "xy");
        EXPECT_EQ (in.readPString(), "z");
        EXPECT_TRUE (in.isExhausted());
        EXPECT_EQ (in.readPString(), "");
    }

} // namespace synthDefHeaderTest
