/*
 * Checks that SynthDefChecker::findProblem returns an empty string for well-formed definition
 * files and a reason naming the fault for each broken one, and that the processor refuses such
 * files when they come in saved state. DefinitionLayout describes a small definition field by
 * field: a control, an oscillator fed by constants, a BinaryOpUGen fed by both, and an Out unit.
 * Each refusal case edits one field, and build() serialises the result big-endian, so the checker
 * sees exactly one fault. Other tests cut a valid file at every length and give the checker a unit
 * lookup. The last test loads a state holding several bad entries and one good one, then reads the
 * processor's log and server nodes.
 */
#include "SindralAudioProcessor.h"
#include "engine/SynthDefChecker.h"
#include "support/StateBuilder.h"
#include "support/TestPatches.h"

#include <SC_Prototypes.h>
#include <SC_World.h>

#include <gtest/gtest.h>

#include <cstring>

namespace synthDefCheckerTest
{
    /** A whole definition file described field by field, so that each case can break one. */
    struct DefinitionLayout
    {
        // One unit entry: class name, rate byte, inputs as (source, index) pairs and one rate byte
        // per output. A source of -1 reads the constant table at that index. Any other source
        // reads an output of that unit, which must be an earlier unit.
        struct Unit
        {
            std::string className;
            int8_t rate;
            std::vector<std::pair<int32_t, int32_t>> inputs;
            std::vector<int8_t> outputRates;
        };

        int32_t version = 2;
        int32_t numDefinitions = 1;
        std::string name = "checked";
        // Index 0 is 0 and index 1 is 440. The oscillator reads constant 1 then constant 0, and
        // Out reads constant 0 as its first input.
        std::vector<float> constants { 0.0f, 440.0f };
        std::vector<float> controls { 0.2f };
        std::vector<std::pair<std::string, int32_t>> names { { "amp", 0 } };
        // Inputs point only backwards. Unit 2 reads output 0 of units 1 and 0, and unit 3 reads
        // output 0 of unit 2. The refusal cases break exactly this chain.
        std::vector<Unit> units {
            { "Control", 1, {}, { 1 } },
            { "SinOsc", 2, { { -1, 1 }, { -1, 0 } }, { 2 } },
            { "BinaryOpUGen", 2, { { 1, 0 }, { 0, 0 } }, { 2 } },
            { "Out", 2, { { -1, 0 }, { 2, 0 } }, {} },
        };
        // Written only from version 1 on. Each entry is a name followed by one float per control,
        // so with the single control here a variant holds one value.
        std::vector<std::pair<std::string, std::vector<float>>> variants;

        // Counts written in place of the real ones when set.
        int64_t constantCount = -1, controlCount = -1, nameCount = -1, unitCount = -1;

        // Writes the tag, the version and a two-byte definition count, then one definition. From
        // version 2, counts, name indices and input pairs take four bytes; below version 2 they
        // take two. An overridden count changes only the written number and not the data after it.
        // For example, constantCount = 0x7fffffff still writes just two floats.
        std::vector<uint8_t> build() const
        {
            std::vector<uint8_t> b;
            const bool wide = version >= 2;
            // Shifting the value as unsigned writes its two's complement bits. So -1 becomes ff ff
            // ff ff, and 0x80000000 becomes 80 00 00 00, which a signed reader sees as negative.
            auto i32 = [&b] (int64_t v) { for (int s = 24; s >= 0; s -= 8) b.push_back ((uint8_t) ((uint64_t) v >> s)); };
            // Keeps only the low 16 bits. In versions 0 and 1 a count of 0xffff is therefore
            // written as ff ff, which the version 1 test expects to be read as 65535.
            auto i16 = [&b] (int64_t v) { b.push_back ((uint8_t) ((uint64_t) v >> 8)); b.push_back ((uint8_t) v); };
            auto count = [&] (int64_t v) { wide ? i32 (v) : i16 (v); };
            // Copies the float's bit pattern so it is written exactly, not converted to an integer
            // value.
            auto f32 = [&] (float f) { uint32_t bits; std::memcpy (&bits, &f, 4); i32 (bits); };
            // A one-byte length, then the characters. The 32- and 40-character names in the
            // refusal cases fit that byte, so only the checker's own limits refuse them.
            auto pstring = [&b] (const std::string& s) { b.push_back ((uint8_t) s.size()); b.insert (b.end(), s.begin(), s.end()); };

            b.insert (b.end(), { 'S', 'C', 'g', 'f' });
            i32 (version);
            i16 (numDefinitions);
            pstring (name);
            count (constantCount >= 0 ? constantCount : (int64_t) constants.size());
            for (float c : constants) f32 (c);
            count (controlCount >= 0 ? controlCount : (int64_t) controls.size());
            for (float c : controls) f32 (c);
            count (nameCount >= 0 ? nameCount : (int64_t) names.size());
            for (const auto& [n, index] : names) { pstring (n); count (index); }
            count (unitCount >= 0 ? unitCount : (int64_t) units.size());

            for (const auto& u : units)
            {
                pstring (u.className);
                b.push_back ((uint8_t) u.rate);
                count ((int64_t) u.inputs.size());
                count ((int64_t) u.outputRates.size());
                // The special index is two bytes in every version and is always 0 here.
                i16 (0);
                for (const auto& [from, index] : u.inputs) { count (from); count (index); }
                for (int8_t r : u.outputRates) b.push_back ((uint8_t) r);
            }

            // Version 0 files end straight after the units.
            if (version >= 1)
            {
                // The variant count is two bytes in every version.
                i16 ((int64_t) variants.size());
                for (const auto& [n, values] : variants) { pstring (n); for (float v : values) f32 (v); }
            }

            return b;
        }
    };

    // Runs a default-made checker over the bytes. An empty string means no problem was found; any
    // other text names the fault.
    juce::String problemOf (const std::vector<uint8_t>& bytes)
    {
        return SynthDefChecker().findProblem (bytes.data(), bytes.size());
    }

    TEST (SynthDefChecker, WellFormedDefinitionsOfEveryVersionPass)
    {
        // Version 0 gets no variants because it has no variant section. From version 1 one variant
        // is added so that section is read as well.
        for (const int32_t version : { 0, 1, 2 })
        {
            SCOPED_TRACE (version);
            DefinitionLayout layout;
            layout.version = version;

            if (version >= 1)
                layout.variants = { { "loud", { 0.9f } } };

            EXPECT_EQ (problemOf (layout.build()), "");
        }

        // Definitions from the shared test patches must pass too, and so must a file built by
        // SynthDefWriter::buildFile that holds two definitions.
        for (const auto& def :
             { TestPatches::sine(), TestPatches::sawFilter(), TestPatches::gatedSine(), TestPatches::sweptSaw() })
            EXPECT_EQ (problemOf (def.build()), "") << def.getName();

        EXPECT_EQ (problemOf (SynthDefWriter::buildFile ({ TestPatches::sine(), TestPatches::sawFilter() })), "");
    }

    // Each case changes one field of a fresh layout and names a text that the checker's reason
    // must contain.
    TEST (SynthDefChecker, CorruptDefinitionsAreRefusedWithTheirReason)
    {
        struct Case
        {
            const char* description;
            std::function<void (DefinitionLayout&)> corrupt;
            const char* reason;
        };

        // The "all definitions counted" case writes 65535 into the two-byte definition count while
        // only one definition follows, so reading must stop at the end of the data.
        const Case cases[] = {
            { "wrong version", [] (auto& d) { d.version = 3; }, "version 3 not supported" },
            { "negative version", [] (auto& d) { d.version = -1; }, "version -1 not supported" },
            { "more definitions than data", [] (auto& d) { d.numDefinitions = 2; }, "runs past the end" },
            { "all definitions counted", [] (auto& d) { d.numDefinitions = 65535; }, "runs past the end" },
            { "huge constant count", [] (auto& d) { d.constantCount = 0x7fffffff; }, "constant count" },
            { "negative constant count", [] (auto& d) { d.constantCount = 0x80000000; }, "constant count is negative" },
            { "huge control count", [] (auto& d) { d.controlCount = 100000; }, "control count" },
            { "huge name count", [] (auto& d) { d.nameCount = 0x10000000; }, "control name count" },
            { "name index past the controls",
              [] (auto& d) {
                  // The one control has index 0, so index 1 is past the control table.
                  d.names = { { "amp", 1 } };
              },
              "control name index 1" },
            { "negative name index",
              [] (auto& d) {
                  // Negative indices are refused as well, not only those past the end.
                  d.names = { { "amp", -1 } };
              },
              "control name index -1" },
            { "overlong control name",
              [] (auto& d) {
                  // A 32-character name still fits the one-byte length, so the checker must refuse
                  // it by its own length limit.
                  d.names = { { std::string (32, 'n'), 0 } };
              },
              "control name is longer" },
            { "huge unit count", [] (auto& d) { d.unitCount = 0x7fffffff; }, "unit count" },
            { "overlong unit class", [] (auto& d) { d.units[0].className = std::string (40, 'U'); },
              "unit class name is longer" },
            { "unit rate out of range", [] (auto& d) { d.units[1].rate = 7; }, "unit rate 7" },
            { "output rate out of range", [] (auto& d) { d.units[1].outputRates = { -2 }; }, "output rate -2" },
            { "constant index out of range",
              [] (auto& d) {
                  // With two constants the valid indices are 0 and 1, so 2 is the first index out
                  // of range, as in "constant 2 of 2".
                  d.units[1].inputs[0] = { -1, 2 };
              },
              "reads constant 2 of 2" },
            { "negative constant index",
              [] (auto& d) {
                  // A negative index other than -1 must not be read as a constant index.
                  d.units[1].inputs[0] = { -1, -5 };
              },
              "reads constant -5" },
            { "input from a later unit",
              [] (auto& d) {
                  // Unit 1 reading unit 3 would use a unit computed after it. Only earlier units
                  // may feed an input.
                  d.units[1].inputs[0] = { 3, 0 };
              },
              "reads unit 3" },
            { "input from itself",
              [] (auto& d) {
                  // A unit reading its own output is refused just as a later unit is.
                  d.units[1].inputs[0] = { 1, 0 };
              },
              "reads unit 1" },
            { "input from a negative unit",
              [] (auto& d) {
                  // -1 means the constant table, so a different negative source such as -7 must be
                  // refused.
                  d.units[1].inputs[0] = { -7, 0 };
              },
              "reads unit -7" },
            { "output index out of range",
              [] (auto& d) {
                  // Unit 1 has a single output, index 0, so output 1 does not exist.
                  d.units[2].inputs[0] = { 1, 1 };
              },
              "reads output 1 of unit 1" },
            { "output of a unit without outputs",
              [] (auto& d) {
                  // A fifth unit reads unit 3, the Out unit, whose output list is empty, so even
                  // output 0 is missing.
                  d.units.push_back ({ "Out", 2, { { 3, 0 } }, {} });
              },
              "reads output 0 of unit 3" },
            { "variant without its values",
              [] (auto& d) {
                  // The variant's name is written with no floats after it, so the file ends where
                  // the value for the one control should be.
                  d.variants = { { "v", {} } };
              },
              "variant values" },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.description);
            DefinitionLayout layout;
            // Starting each case from a fresh layout keeps every other field valid, so the reason
            // can only come from this change.
            c.corrupt (layout);
            const auto problem = problemOf (layout.build());
            // The reason is matched as a substring, so a case can leave out the numbers or wording
            // the checker adds around it.
            EXPECT_TRUE (problem.contains (c.reason)) << problem;
        }
    }

    TEST (SynthDefChecker, EveryTruncationOfAValidFileIsRefused)
    {
        for (const auto& bytes : { DefinitionLayout().build(), TestPatches::sweptSaw().build() })
        {
            // Every prefix from zero bytes up to one byte short of the whole file must be refused.
            // This covers cuts inside counts, names and floats.
            for (size_t length = 0; length < bytes.size(); ++length)
            {
                const std::vector<uint8_t> cut (bytes.begin(), bytes.begin() + (long) length);
                EXPECT_NE (problemOf (cut), "") << "length " << length;
            }
        }

        // A null pointer with zero length is refused rather than read.
        EXPECT_NE (SynthDefChecker().findProblem (nullptr, 0), "");
    }

    TEST (SynthDefChecker, VersionOneCountsAreUnsignedAndInputsSigned)
    {
        DefinitionLayout layout;
        layout.version = 1;
        layout.constantCount = 0xffff; // 65535 constants: far past the data
        // In version 1 the count field is two bytes and read unsigned, so ff ff is 65535, not -1.
        EXPECT_TRUE (problemOf (layout.build()).contains ("constant count (65535)"));

        DefinitionLayout negativeInput;
        negativeInput.version = 1;
        // Input fields in version 1 are also two bytes but read signed, so -2 stays a negative
        // unit and does not become 65534.
        negativeInput.units[1].inputs[0] = { -2, 0 };
        EXPECT_TRUE (problemOf (negativeInput.build()).contains ("reads unit -2"));
    }

    TEST (SynthDefChecker, UnknownUnitsAreRefusedWhenALookupIsGiven)
    {
        // The lookup answers whether a unit class is installed. Here every class but SinOsc is, so
        // the layout's second unit is the one refused.
        const SynthDefChecker checker ([] (const juce::String& name) { return name != "SinOsc"; });
        const auto bytes = DefinitionLayout().build();
        EXPECT_TRUE (checker.findProblem (bytes.data(), bytes.size()).contains ("UGen 'SinOsc' not installed"));
    }

    //==============================================================================
    TEST (SynthDefLoading, CorruptBlobsInTheStateAreRefusedAndTheRestLoads)
    {
        DefinitionLayout badInput;
        badInput.name = "bad";
        // Unit 2 reads unit 9, which does not exist in a four-unit definition.
        badInput.units[2].inputs[0] = { 9, 0 };

        DefinitionLayout unknownUnit;
        unknownUnit.name = "unknown";
        // This class name is expected to fail with the same not-installed message the lookup test
        // checks.
        unknownUnit.units[1].className = "NoSuchUGen";

        const auto truncated = TestPatches::sine ("truncated").build();

        StateBuilder state;
        const auto blockOf = [] (const std::vector<uint8_t>& b) { return juce::MemoryBlock (b.data(), b.size()); };
        state.addSynthEntry ("fxnode", 1001, blockOf (badInput.build()), "bad");
        state.addSynthEntry ("fxnode", 1002, blockOf (unknownUnit.build()), "unknown");
        // Only the first 30 bytes of a valid file.
        state.addSynthEntry ("fxnode", 1003, blockOf ({ truncated.begin(), truncated.begin() + 30 }), "truncated");
        // Tag, then a version field of 7, then nothing.
        state.addSynthEntry ("fxnode", 1004, juce::MemoryBlock ("SCgf\0\0\0\7", 8), "v7");
        state.addSynth (1005, TestPatches::sine ("good"));
        auto textBlob = state.addSynth (1006, TestPatches::sine ("textual"));
        // A text value where binary data belongs, which the log should report as missing binary
        // data.
        textBlob.setProperty ("synthBlob", "not binary", nullptr);

        SindralAudioProcessor processor;
        const auto blob = state.toBlob();
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        // The server world exists only after prepareToPlay, so the log and nodes below reflect the
        // state set just before.
        processor.prepareToPlay (48000.0, 512);
        ASSERT_NE (processor.getWorld(), nullptr);

        const auto log = processor.getLogger().getLines().joinIntoString ("");
        // The checker refuses the first entry first.
        const auto firstRefusal = log.indexOf ("Refusing synth definition");
        ASSERT_GE (firstRefusal, 0) << log;
        EXPECT_EQ (firstRefusal, log.indexOf ("Refusing synth definition: 'bad'")) << log;
        EXPECT_TRUE (log.contains ("UGen 'NoSuchUGen' not installed")) << log;
        EXPECT_TRUE (log.contains ("version 7 not supported")) << log;
        EXPECT_TRUE (log.contains ("Error loading synthdef")) << log;
        EXPECT_TRUE (log.contains ("unable to get synthdef 'textual' binary data")) << log;

        // Refused entries get no server node while the good one does, so bad blobs do not stop the
        // rest of the state from loading.
        EXPECT_EQ (World_GetNode (processor.getWorld(), 1001), nullptr);
        EXPECT_EQ (World_GetNode (processor.getWorld(), 1003), nullptr);
        EXPECT_NE (World_GetNode (processor.getWorld(), 1005), nullptr);
    }

} // namespace synthDefCheckerTest
