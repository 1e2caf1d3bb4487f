// Cost of each Kel unit per sample at 48 kHz, one 64-sample block per iteration.
// per_sample is the time of one output sample; the real-time budget at 48 kHz is
// 20.8 us per sample, so 2 % of one core is about 417 ns.

#include "KelBow.h"
#include "KelOsc.h"
#include "KelSuperSaw.h"
#include "KelWave.h"
#include "UnitBench.h"

#include <benchmark/benchmark.h>

namespace
{
template <typename Record, void (*Ctor) (Record*)>
void runUnit (benchmark::State& state, int numOutputs, std::vector<float> inputs)
{
    UnitBench bench (sizeof (Record), numOutputs, std::move (inputs));
    Ctor (bench.unitAs<Record>());
    for (auto _ : state)
    {
        bench.run();
        benchmark::DoNotOptimize (bench.output (0, UnitBench::kBlock - 1));
    }
    state.counters["per_sample"] = benchmark::Counter (static_cast<double> (state.iterations()) * UnitBench::kBlock,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// frequency, shape, width, sync
void KelOscSine (benchmark::State& s)
{
    runUnit<KelOsc, KelOsc_Ctor> (s, 1, {440.0f, 0.0f, 0.5f, 0.0f});
}
void KelOscSaw (benchmark::State& s)
{
    runUnit<KelOsc, KelOsc_Ctor> (s, 1, {440.0f, 2.0f, 0.5f, 0.0f});
}
void KelOscTriPulseMorph (benchmark::State& s)
{
    runUnit<KelOsc, KelOsc_Ctor> (s, 1, {440.0f, 2.5f, 0.3f, 0.0f});
}
void KelOscSawSynced (benchmark::State& s)
{
    runUnit<KelOsc, KelOsc_Ctor> (s, 1, {1234.0f, 2.0f, 0.5f, 440.0f});
}
void KelOscSaw5k (benchmark::State& s)
{
    runUnit<KelOsc, KelOsc_Ctor> (s, 1, {5000.0f, 2.0f, 0.5f, 0.0f});
}

// frequency, detune, mix, spread
void KelSuperSaw220 (benchmark::State& s)
{
    runUnit<KelSuperSaw, KelSuperSaw_Ctor> (s, 2, {220.0f, 0.5f, 0.5f, 0.8f});
}
void KelSuperSaw2k (benchmark::State& s)
{
    runUnit<KelSuperSaw, KelSuperSaw_Ctor> (s, 2, {2000.0f, 0.5f, 0.5f, 0.8f});
}

// frequency, width, brightness, noise, instability, seed
void KelBowQuiet (benchmark::State& s)
{
    runUnit<KelBow, KelBow_Ctor> (s, 1, {220.0f, 0.12f, 0.5f, 0.0f, 0.0f, 7.0f});
}
void KelBowNoisy (benchmark::State& s)
{
    runUnit<KelBow, KelBow_Ctor> (s, 1, {220.0f, 0.12f, 0.5f, 0.5f, 0.5f, 7.0f});
}

// frequency, bank, position, warp, unison, width, seed
void KelWaveSingle (benchmark::State& s)
{
    runUnit<KelWave, KelWave_Ctor> (s, 2, {220.0f, 1.0f, 0.3f, 0.0f, 0.0f, 0.7f, 3.0f});
}
void KelWaveUnisonWarp (benchmark::State& s)
{
    runUnit<KelWave, KelWave_Ctor> (s, 2, {1500.0f, 2.0f, 0.45f, 0.6f, 1.0f, 0.7f, 3.0f});
}
} // namespace

BENCHMARK (KelOscSine);
BENCHMARK (KelOscSaw);
BENCHMARK (KelOscTriPulseMorph);
BENCHMARK (KelOscSawSynced);
BENCHMARK (KelOscSaw5k);
BENCHMARK (KelSuperSaw220);
BENCHMARK (KelSuperSaw2k);
BENCHMARK (KelBowQuiet);
BENCHMARK (KelBowNoisy);
BENCHMARK (KelWaveSingle);
BENCHMARK (KelWaveUnisonWarp);

BENCHMARK_MAIN();
