// Benchmarks (not tests) of reading a definition's metadata file: malformed ".txarcmeta"
// texts of 64 KiB up to the 4 MiB that are read at most, in the shapes that cost a reader
// the most: many quoted names that refer to nothing before one "o[" at the very end, and
// one ControlSpec block that opens brackets and never closes them.
//
//   keldra_spec_bench --benchmark_filter='/4194304'      the 4 MiB files alone
#include "readControlSpecs.h"

#include <benchmark/benchmark.h>

namespace
{
    constexpr int64_t maxSize = 4 * 1024 * 1024;

    juce::String repeatedTo (const juce::String& head, const juce::String& unit, const juce::String& tail, int64_t size)
    {
        juce::MemoryOutputStream out;
        out << head;

        while ((int64_t) out.getDataSize() + unit.getNumBytesAsUTF8() + tail.getNumBytesAsUTF8() <= (size_t) size)
            out << unit;

        out << tail;
        return out.toUTF8();
    }

    // The definition file beside which the metadata is written; the definition itself is
    // not read.
    juce::File writeMetadata (const juce::String& text)
    {
        static const auto folder = []
        {
            auto f = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getNonexistentChildFile ("keldra-spec-bench", "");
            f.createDirectory();
            return f;
        }();

        const auto definition = folder.getChildFile ("bench.scsyndef");
        definition.withFileExtension ("txarcmeta").replaceWithText (text);
        return definition;
    }

    void readMetadata (benchmark::State& state, const juce::String& text)
    {
        const auto definition = writeMetadata (text);

        juce::StringArray notes;

        for (auto _ : state)
            benchmark::DoNotOptimize (readControlSpecs (definition, notes));

        state.SetBytesProcessed ((int64_t) state.iterations() * text.getNumBytesAsUTF8());
    }

    void namesWithoutReferences (benchmark::State& state)
    {
        readMetadata (state, repeatedTo ({}, "'a' ", "o[", state.range (0)));
    }

    void unclosedControlSpecBlock (benchmark::State& state)
    {
        readMetadata (state, repeatedTo ("// ControlSpec\n1, [", "[ x ", {}, state.range (0)));
    }
} // namespace

BENCHMARK (namesWithoutReferences)->RangeMultiplier (4)->Range (64 * 1024, maxSize)->Unit (benchmark::kMillisecond);
BENCHMARK (unclosedControlSpecBlock)->RangeMultiplier (4)->Range (64 * 1024, maxSize)->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();
