// Cost of each Kel unit per sample at 48 kHz, one 64-sample block per iteration.
// per_sample is the time of one output sample; the real-time budget at 48 kHz is
// 20.8 us per sample, so 2 % of one core is about 417 ns.

#include "KelBody.h"
#include "KelBow.h"
#include "KelCab.h"
#include "KelDelay.h"
#include "KelDriveOS.h"
#include "KelDyn.h"
#include "KelFM.h"
#include "KelLadder.h"
#include "KelLimit.h"
#include "KelModal.h"
#include "KelOsc.h"
#include "KelString.h"
#include "KelSuperSaw.h"
#include "KelSvf.h"
#include "KelTransient.h"
#include "KelVerb.h"
#include "KelWave.h"
#include "UnitBench.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>

namespace
{
template <typename Record>
void runUnit (benchmark::State& state, void (*ctor) (Record*), int numOutputs, std::vector<float> inputs,
              void (*dtor) (Record*), bool movingSignal = false)
{
    UnitBench bench (sizeof (Record), numOutputs, std::move (inputs));
    bench.destructor = reinterpret_cast<void (*) (Unit*)> (dtor);
    ctor (bench.unitAs<Record>());
    float* signal = bench.unitAs<Unit>()->mInBuf[0];
    int block = 0;
    for (auto _ : state)
    {
        // A moving signal ramps between blocks, so a shaper sees a new value every sample.
        if (movingSignal)
            *signal = static_cast<float> (0.8 * std::sin (0.37 * ++block));
        bench.run();
        benchmark::DoNotOptimize (bench.output (0, UnitBench::kBlock - 1));
    }
    state.counters["per_sample"] = benchmark::Counter (static_cast<double> (state.iterations()) * UnitBench::kBlock,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A unit whose input 0 is a full-scale 110 Hz sawtooth at audio rate (110 whole periods in
// one second of samples, played in a loop).
template <typename Record>
void runOnSaw (benchmark::State& state, void (*ctor) (Record*), std::vector<float> inputs)
{
    static const std::vector<float> saw = []
    {
        std::vector<float> x (48000);
        for (size_t n = 0; n < x.size(); ++n)
            x[n] = static_cast<float> (2.0 * std::fmod (static_cast<double> (n) * 110.0 / 48000.0, 1.0) - 1.0);
        return x;
    }();
    UnitBench bench (sizeof (Record), 1, std::move (inputs));
    bench.makeAudioInput (0, saw.data());
    ctor (bench.unitAs<Record>());
    size_t at = 0;
    for (auto _ : state)
    {
        bench.setAudioInput (0, saw.data() + at);
        at = (at + UnitBench::kBlock) % saw.size();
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
Case unitCase (const char* name, void (*ctor) (Record*), int numOutputs, std::vector<float> inputs,
               void (*dtor) (Record*) = nullptr)
{
    return {name, [=] (benchmark::State& s) { runUnit (s, ctor, numOutputs, inputs, dtor); }};
}

// A unit whose input 0 is a signal that moves from block to block.
template <typename Record>
Case movingSignalCase (const char* name, void (*ctor) (Record*), std::vector<float> inputs)
{
    return {name, [=] (benchmark::State& s) { runUnit<Record> (s, ctor, 1, inputs, nullptr, true); }};
}

// Inputs in each unit's order: KelOsc frequency, shape, width, sync; KelSuperSaw frequency,
// detune, mix, spread; KelBow frequency, width, brightness, noise, instability, seed;
// KelWave frequency, bank, position, warp, unison, width, seed; KelLimit left, right,
// ceiling, release, look-ahead; KelVerb left, right, size, decay, damping, mix, pre-delay,
// depth, early, low cut, mode; KelDelay left, right, times, feedback, tone, high-pass,
// depth, drive, cross-feed, ducking, mix; KelString excitation, frequency, decay, damping,
// dispersion, position, tension, mute. The effects' signal inputs hold a constant level,
// which costs what any signal costs. KelDyn signal and key pairs, threshold, ratio, knee,
// attack, release, key cutoff, RMS share, slow weight, make-up, mix; KelTransient signal
// pair, attack, sustain, speed; KelModal excitation pair, fundamental, material, decay,
// damping, position, stiffness, spread; KelBody signal pair, size, variation, mix, note;
// KelCab signal pair, cabinet, tilt, width; KelFM frequency, ratio, index, feedback, seed;
// KelSvf signal, cutoff, resonance, mode, drive; KelLadder signal, cutoff, resonance, drive,
// mode; KelDriveOS signal, drive, curve, mix (their signal moves, see movingSignalCase).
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
    unitCase ("KelLimit", &KelLimit_Ctor, 2, {0.5f, -0.5f, -1.0f, 0.08f, 0.003f}, &KelLimit_Dtor),
    unitCase ("KelVerbPlain", &KelVerb_Ctor, 2, {0.3f, -0.2f, 0.7f, 2.0f, 0.4f, 0.3f, 0.02f, 0.3f}, &KelVerb_Dtor),
    unitCase ("KelVerbEarlyLowCut", &KelVerb_Ctor, 2,
              {0.3f, -0.2f, 0.7f, 2.0f, 0.4f, 0.3f, 0.02f, 0.3f, 0.8f, 0.5f, 1.0f}, &KelVerb_Dtor),
    unitCase ("KelDelay", &KelDelay_Ctor, 2,
              {0.3f, -0.2f, 0.375f, 0.5f, 0.42f, 0.35f, 120.0f, 0.25f, 0.2f, 0.5f, 0.0f, 0.3f}, &KelDelay_Dtor),
    unitCase ("KelDelayDucked", &KelDelay_Ctor, 2,
              {0.3f, -0.2f, 0.375f, 0.5f, 0.42f, 0.35f, 120.0f, 0.25f, 0.2f, 0.5f, 1.0f, 0.3f}, &KelDelay_Dtor),
    unitCase ("KelString", &KelString_Ctor, 1, {0.01f, 220.0f, 3.0f, 0.2f, 0.25f, 0.15f, 0.2f, 0.0f}, &KelString_Dtor),
    unitCase ("KelDyn", &KelDyn_Ctor, 2,
              {0.5f, 0.4f, 0.3f, 0.2f, -18.0f, 4.0f, 6.0f, 0.005f, 0.12f, 0.0f, 0.3f, 0.5f, 3.0f, 1.0f}),
    unitCase ("KelDynKeyHighPass", &KelDyn_Ctor, 2,
              {0.5f, 0.4f, 0.3f, 0.2f, -18.0f, 4.0f, 6.0f, 0.005f, 0.12f, 120.0f, 0.3f, 0.5f, 3.0f, 1.0f}),
    unitCase ("KelTransient", &KelTransient_Ctor, 2, {0.5f, 0.4f, 0.7f, -0.3f, 0.5f}),
    unitCase ("KelModal", &KelModal_Ctor, 2, {0.1f, 0.1f, 220.0f, 0.25f, 1.0f, 0.35f, 0.25f, 0.0f, 0.5f}),
    unitCase ("KelModalHighStiff", &KelModal_Ctor, 2, {0.1f, 0.1f, 1500.0f, 0.6f, 2.0f, 0.5f, 0.3f, 1.0f, 1.0f}),
    unitCase ("KelBody", &KelBody_Ctor, 2, {0.1f, -0.1f, 0.0f, 0.5f, 1.0f, 220.0f}),
    unitCase ("KelCab", &KelCab_Ctor, 2, {0.1f, -0.1f, 1.0f, 0.6f, 0.5f}),
    unitCase ("KelCabBreakup", &KelCab_Ctor, 2, {3.0f, -3.0f, 3.0f, 1.0f, 1.0f}),
    unitCase ("KelFM", &KelFM_Ctor, 1, {440.0f, 2.0f, 3.0f, 0.0f, 1.0f}),
    unitCase ("KelFMFeedback", &KelFM_Ctor, 1, {440.0f, 3.5f, 5.0f, 0.7f, 1.0f}),
    movingSignalCase ("KelSvfLowPass", &KelSvf_Ctor, {0.0f, 1200.0f, 0.7f, 0.0f, 0.0f}),
    movingSignalCase ("KelSvfDriven", &KelSvf_Ctor, {0.0f, 1200.0f, 0.7f, 2.0f, 4.0f}),
    movingSignalCase ("KelSvfTwoPole", &KelSvf_Ctor, {0.0f, 1200.0f, 0.7f, 5.0f, 4.0f}),
    // A saw at audio rate: the undriven filter, a driven one that stays near its scale, and
    // one whose separate softening factors would run away, so the bound acts.
    {"KelSvfSawLowPass", [] (benchmark::State& s) { runOnSaw<KelSvf> (s, &KelSvf_Ctor, {0.0f, 1200.0f, 0.7f, 0.0f, 0.0f}); }},
    {"KelSvfSawDriven", [] (benchmark::State& s) { runOnSaw<KelSvf> (s, &KelSvf_Ctor, {0.0f, 1200.0f, 0.7f, 2.0f, 4.0f}); }},
    {"KelSvfSawBounded", [] (benchmark::State& s) { runOnSaw<KelSvf> (s, &KelSvf_Ctor, {0.0f, 20000.0f, 1.0f, 0.0f, 2.0f}); }},
    movingSignalCase ("KelLadder", &KelLadder_Ctor, {0.0f, 1200.0f, 0.7f, 2.0f, 0.0f}),
    movingSignalCase ("KelLadderDiode", &KelLadder_Ctor, {0.0f, 1200.0f, 0.7f, 2.0f, 4.0f}),
    movingSignalCase ("KelDriveOSTanh", &KelDriveOS_Ctor, {0.0f, 4.0f, 0.0f, 1.0f}),
    movingSignalCase ("KelDriveOSSoftClip", &KelDriveOS_Ctor, {0.0f, 4.0f, 1.0f, 1.0f}),
    movingSignalCase ("KelDriveOSEmphasis", &KelDriveOS_Ctor, {0.0f, 4.0f, 5.0f, 1.0f}),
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
