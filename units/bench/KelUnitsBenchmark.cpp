// Cost of each Kel unit per sample at 48 kHz, one 64-sample block per iteration.
// per_sample is the time of one output sample; the real-time budget at 48 kHz is
// 20.8 us per sample, so 2 % of one core is about 417 ns.

#include "KelBow.h"
#include "KelOsc.h"
#include "KelSuperSaw.h"
#include "KelWave.h"
#include "UnitBench.h"

#include <benchmark/benchmark.h>

#include <functional>

namespace
{
template <typename Record>
void runUnit (benchmark::State& state, void (*ctor) (Record*), int numOutputs, std::vector<float> inputs)
{
    UnitBench bench (sizeof (Record), numOutputs, std::move (inputs));
    ctor (bench.unitAs<Record>());
    for (auto _ : state)
    {
        bench.run();
        benchmark::DoNotOptimize (bench.output (0, UnitBench::kBlock - 1));
    }
    state.counters["per_sample"] = benchmark::Counter (static_cast<double> (state.iterations()) * UnitBench::kBlock,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

struct Case
{
    const char* name;
    std::function<void (benchmark::State&)> run;
};

template <typename Record>
Case unitCase (const char* name, void (*ctor) (Record*), int numOutputs, std::vector<float> inputs)
{
    return {name, [=] (benchmark::State& s) { runUnit (s, ctor, numOutputs, inputs); }};
}

// Inputs in each unit's order: KelOsc frequency, shape, width, sync; KelSuperSaw frequency,
// detune, mix, spread; KelBow frequency, width, brightness, noise, instability, seed;
// KelWave frequency, bank, position, warp, unison, width, seed.
const Case cases[] = {
    unitCase ("KelOscSine", &KelOsc_Ctor, 1, {440.0f, 0.0f, 0.5f, 0.0f}),
    unitCase ("KelOscSaw", &KelOsc_Ctor, 1, {440.0f, 2.0f, 0.5f, 0.0f}),
    unitCase ("KelOscTriPulseMorph", &KelOsc_Ctor, 1, {440.0f, 2.5f, 0.3f, 0.0f}),
    unitCase ("KelOscSawSynced", &KelOsc_Ctor, 1, {1234.0f, 2.0f, 0.5f, 440.0f}),
    unitCase ("KelOscSaw5k", &KelOsc_Ctor, 1, {5000.0f, 2.0f, 0.5f, 0.0f}),
    unitCase ("KelSuperSaw220", &KelSuperSaw_Ctor, 2, {220.0f, 0.5f, 0.5f, 0.8f}),
    unitCase ("KelSuperSaw2k", &KelSuperSaw_Ctor, 2, {2000.0f, 0.5f, 0.5f, 0.8f}),
    unitCase ("KelBowQuiet", &KelBow_Ctor, 1, {220.0f, 0.12f, 0.5f, 0.0f, 0.0f, 7.0f}),
    unitCase ("KelBowNoisy", &KelBow_Ctor, 1, {220.0f, 0.12f, 0.5f, 0.5f, 0.5f, 7.0f}),
    unitCase ("KelWaveSingle", &KelWave_Ctor, 2, {220.0f, 1.0f, 0.3f, 0.0f, 0.0f, 0.7f, 3.0f}),
    unitCase ("KelWaveUnisonWarp", &KelWave_Ctor, 2, {1500.0f, 2.0f, 0.45f, 0.6f, 1.0f, 0.7f, 3.0f}),
};
} // namespace

int main (int argc, char** argv)
{
    for (const auto& c : cases)
        benchmark::RegisterBenchmark (c.name, c.run);
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
