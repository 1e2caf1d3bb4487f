// Values a state or a definition gives a unit's inputs that the unit's code took for sizes,
// indices, counts or durations: a phase of 1e21 wrapped before its buffer, a bus past 2^31
// overflowed its bound check, a window of NaN sized a delay line, an empty demand list read
// the memory after its inputs, a duration of 1e5 s overflowed an int. One table: each row
// puts one hostile value at one input, as a constant, a control a state sets or an audio
// signal, renders a few blocks and checks that the process lives (under the sanitizers, that
// nothing reads or writes outside memory or is undefined), that the buffers the units use
// keep their guard samples, that no control bus is written, and what the row expects of the
// unit's output. A count that decides memory and that a definition gives as a constant is
// refused by the definition checks instead.
#include "ServerTestSupport.h"

#include "engine/defineSynthDefs.h"

#include <SC_Prototypes.h>
#include <SC_World.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>
#include <vector>

using namespace servertest;

namespace hostileUnitInputTest
{
    using W = SynthDefWriter;

    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();

    /** How a row gives its value to the input under test. */
    enum class Form
    {
        constant, ///< a constant of the definition
        control,  ///< a control, set to the value when the synth starts (as a state does)
        audio     ///< DC.ar(value)
    };

    /** What a row expects besides the process living and the guards holding. */
    enum class Expect
    {
        finite,  ///< every sample of the rendered output is finite
        refused, ///< the definition checks refuse the definition
        silent   ///< the rendered output is 0 throughout (nothing reached bus 0)
    };

    /** World buffers of one channel at numbers 1 to 7, between guard samples (the last a
        power of two for the units that want one); a number past them that no buffer holds. */
    constexpr int numBuffers = 7;
    const int bufferFrames[numBuffers] = { 1, 2, 3, 7, 44100, 48000, 4096 };
    constexpr float missingBuffer = 100.0f;

    /** A world buffer of one frame without guard samples, whose end the sanitizer build sees:
        a read of the sample past it, which the guards would hide. */
    constexpr int bareBufferNumber = numBuffers + 1;
    constexpr float bareBuffer = (float) bareBufferNumber;

    constexpr float buffer (int frames)
    {
        for (int i = 0; i < numBuffers; ++i)
            if (bufferFrames[i] == frames)
                return (float) (i + 1);
        return missingBuffer;
    }

    struct Row
    {
        const char* unit;
        const char* input;
        float value;
        Form form;
        Expect expect;
        /** Builds the unit with @p value at the input under test and returns the audio-rate
            signal to render, or noSignal for a unit without outputs. */
        std::function<W::Input (W&, W::Input value)> build;
        /** With Expect::finite: the largest magnitude the output may reach. */
        float largest = inf;
    };

    const W::Input noSignal{ -2, -2 };

    W::Input out (int unit, int output = 0)
    {
        return W::output (unit, output);
    }

    W::Input k (W& d, float value)
    {
        return d.constant (value);
    }

    /** A control-rate signal as audio. */
    W::Input audioOf (W& d, W::Input signal)
    {
        return out (d.addUnit ("K2A", W::audio, { signal }, 1));
    }

    /** A demand-rate unit's values, taken 1000 times a second, as audio. */
    W::Input demanded (W& d, W::Input demandUnit)
    {
        const auto trigger = out (d.addUnit ("Impulse", W::control, { k (d, 1000.0f), k (d, 0.0f) }, 1));
        return audioOf (d, out (d.addUnit ("Demand", W::control, { trigger, k (d, 0.0f), demandUnit }, 1)));
    }

    W::Input sine (W& d)
    {
        return out (d.addUnit ("SinOsc", W::audio, { k (d, 440.0f), k (d, 0.0f) }, 1));
    }

    W::Input impulses (W& d)
    {
        return out (d.addUnit ("Impulse", W::audio, { k (d, 200.0f), k (d, 0.0f) }, 1));
    }

    /** A unit of @p numOutputs outputs whose first output is rendered. */
    std::function<W::Input (W&, W::Input)> unit (const char* className, W::Rate rate,
                                                  std::function<std::vector<W::Input> (W&, W::Input)> inputs,
                                                  int numOutputs = 1)
    {
        return [=] (W& d, W::Input v)
        {
            const auto signal = out (d.addUnit (className, rate, inputs (d, v), numOutputs));
            if (rate == W::demand)
                return demanded (d, signal);
            return rate == W::audio ? signal : audioOf (d, signal);
        };
    }

    /** An audio-rate unit alone in its synth: nothing reads its output. */
    std::function<W::Input (W&, W::Input)> alone (const char* className,
                                                   std::function<std::vector<W::Input> (W&, W::Input)> inputs)
    {
        return [=] (W& d, W::Input v)
        {
            d.addUnit (className, W::audio, inputs (d, v), 1);
            return noSignal;
        };
    }

    /** An empty demand list of @p className: its first inputs, then no items. */
    std::function<W::Input (W&, W::Input)> emptyList (const char* className, int leading = 1)
    {
        return unit (className, W::demand,
                     [leading] (W& d, W::Input v)
                     {
                         std::vector<W::Input> inputs{ v };
                         for (int i = 1; i < leading; ++i)
                             inputs.push_back (k (d, 0.0f));
                         return inputs;
                     });
    }

    /** FFT of a sine into a local buffer of 64 samples (31 bins and the DC and Nyquist ones). */
    W::Input spectrum (W& d)
    {
        const auto most = out (d.addUnit ("MaxLocalBufs", W::scalar, { k (d, 1.0f) }, 1));
        const auto local = out (d.addUnit ("LocalBuf", W::scalar, { k (d, 1.0f), k (d, 64.0f), most }, 1));
        return out (d.addUnit (
            "FFT", W::control, { local, sine (d), k (d, 0.5f), k (d, 0.0f), k (d, 1.0f), k (d, 0.0f) }, 1));
    }

    /** A gate that opens for the first control block and closes after it. */
    W::Input closingGate (W& d)
    {
        return out (d.addUnit ("Impulse", W::control, { k (d, 1.0f), k (d, 0.0f) }, 1));
    }

    /** EnvGen(Env([0, 1], [dur])) with its gate, stage count and release node given. */
    std::vector<W::Input> envelope (W& d, W::Input gate, W::Input dur, W::Input numStages, W::Input releaseNode)
    {
        return { gate,      k (d, 1.0f), k (d, 0.0f),   k (d, 1.0f), k (d, 0.0f), k (d, 0.0f), numStages,
                 releaseNode, k (d, -99.0f), k (d, 1.0f), dur,         k (d, 1.0f), k (d, 0.0f) };
    }

    const Row rows[] = {
        // First, on memory no synth has used: GrainTap's constructor took the buffer it had
        // found last before it had found any, which memory never written holds as buffer 0.
        { "GrainTap", "bufnum", 0.0f, Form::constant, Expect::finite,
          unit ("GrainTap", W::audio,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ v, k (d, 0.01f), k (d, 1.0f), k (d, 0.0f), k (d, 0.0f), k (d, 2.0f) };
                }) },

        // Buffer phases far from the buffer: the wrap's product rounds past the phase.
        { "BufWr", "phase", 1.0e21f, Form::audio, Expect::finite,
          unit ("BufWr", W::audio,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ k (d, buffer (44100)), v, k (d, 1.0f), sine (d) };
                }) },
        { "BufWr", "phase", -1.0e21f, Form::audio, Expect::finite,
          unit ("BufWr", W::audio,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ k (d, buffer (44100)), v, k (d, 1.0f), sine (d) };
                }) },
        { "BufRd", "phase", 1.0e31f, Form::audio, Expect::finite,
          unit ("BufRd", W::audio,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ k (d, buffer (48000)), v, k (d, 1.0f), k (d, 4.0f) };
                }) },
        { "BufRd", "phase", 1.0e21f, Form::control, Expect::finite,
          unit ("BufRd", W::audio,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ k (d, buffer (7)), audioOf (d, v), k (d, 1.0f), k (d, 2.0f) };
                }) },
        { "BufRd", "loop", nan, Form::control, Expect::finite,
          unit ("BufRd", W::audio,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ k (d, buffer (2)), audioOf (d, k (d, 5.5f)), v, k (d, 2.0f) };
                }) },
        { "PlayBuf", "bufnum", 3.0e9f, Form::control, Expect::finite,
          unit ("PlayBuf", W::audio,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ v, k (d, 1.0f), k (d, 1.0f), k (d, 0.0f), k (d, 1.0f), k (d, 0.0f) };
                }) },
        { "PlayBuf", "doneAction", nan, Form::control, Expect::finite,
          unit ("PlayBuf", W::audio,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ k (d, buffer (7)), k (d, 1.0f), k (d, 1.0f), k (d, 0.0f),
                                                  k (d, 0.0f),       v };
                }) },
        { "Dbufrd", "phase", inf, Form::constant, Expect::finite,
          unit ("Dbufrd", W::demand,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ k (d, buffer (3)), v, k (d, 1.0f) };
                }) },
        { "Dbufrd", "phase", -inf, Form::constant, Expect::finite,
          unit ("Dbufrd", W::demand,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ k (d, buffer (3)), v, k (d, 1.0f) };
                }) },
        { "Dbufwr", "phase", 1.0e21f, Form::constant, Expect::finite,
          unit ("Dbufwr", W::demand,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ k (d, buffer (44100)), v, k (d, 0.5f), k (d, 1.0f) };
                }) },
        { "TGrains", "centerPos", 1.0e21f, Form::control, Expect::finite,
          unit (
              "TGrains", W::audio,
              [] (W& d, W::Input v)
              {
                  return std::vector<W::Input>{ impulses (d), k (d, buffer (44100)), k (d, 1.0f), v, k (d, 0.1f),
                                                k (d, 0.0f), k (d, 0.1f), k (d, 4.0f) };
              },
              2) },

        // Counts and indices that decide memory, from constants: the checks refuse them.
        { "PackFFT", "frombin", -1.0e6f, Form::constant, Expect::refused,
          unit ("PackFFT", W::control,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ k (d, -1.0f), k (d, 64.0f), v, k (d, 2.0f), k (d, 0.0f),
                                                  k (d, 2.0f), k (d, 1.0f), k (d, 0.0f) };
                }) },
        { "PackFFT", "tobin", 1.0e6f, Form::constant, Expect::refused,
          unit ("PackFFT", W::control,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ k (d, -1.0f), k (d, 64.0f), k (d, 1.0f), v, k (d, 0.0f),
                                                  k (d, 2.0f), k (d, 1.0f), k (d, 0.0f) };
                }) },
        { "TGrains", "outputs", 17.0f, Form::constant, Expect::refused,
          unit (
              "TGrains", W::audio,
              [] (W& d, W::Input)
              {
                  return std::vector<W::Input>{ impulses (d), k (d, buffer (44100)), k (d, 1.0f), k (d, 0.5f),
                                                k (d, 0.1f),  k (d, 0.0f),           k (d, 0.1f), k (d, 4.0f) };
              },
              17) },
        { "Warp1", "outputs", 17.0f, Form::constant, Expect::refused,
          unit (
              "Warp1", W::audio,
              [] (W& d, W::Input)
              {
                  return std::vector<W::Input>{ k (d, buffer (44100)), k (d, 0.5f), k (d, 1.0f), k (d, 0.2f),
                                                k (d, -1.0f),          k (d, 8.0f), k (d, 0.0f), k (d, 1.0f) };
              },
              17) },
        { "Clip", "in", 0.5f, Form::constant, Expect::refused,
          unit ("Clip", W::audio,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ v, k (d, 0.0f), k (d, 1.0f) };
                }) },
        // A whole number of octaves down read the entry past the table: -1 on one entry is
        // entry 0 an octave down (-12), -7 on seven entries likewise.
        { "DegreeToKey", "in", -1.0f, Form::constant, Expect::finite,
          unit ("DegreeToKey", W::control,
                [] (W& d, W::Input v) { return std::vector<W::Input>{ k (d, buffer (1)), v, k (d, 12.0f) }; }),
          100.0f },
        { "DegreeToKey", "in", -7.0f, Form::audio, Expect::finite,
          unit ("DegreeToKey", W::audio,
                [] (W& d, W::Input v) { return std::vector<W::Input>{ k (d, buffer (7)), v, k (d, 12.0f) }; }),
          100.0f },
        // At audio rate their input may be a constant or a control, which holds one value.
        { "Delay1", "in", 0.5f, Form::constant, Expect::finite,
          unit ("Delay1", W::audio, [] (W&, W::Input v) { return std::vector<W::Input>{ v }; }), 0.5f },
        { "Delay2", "in", 0.5f, Form::control, Expect::finite,
          unit ("Delay2", W::audio, [] (W&, W::Input v) { return std::vector<W::Input>{ v }; }), 0.5f },
        { "Dwrand", "weight count", 5.0f, Form::constant, Expect::refused,
          unit ("Dwrand", W::demand,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ k (d, inf), v, k (d, 1.0f), k (d, 2.0f) };
                }) },
        { "Dwrand", "weight count", -3.0f, Form::constant, Expect::refused,
          unit ("Dwrand", W::demand,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ k (d, inf), v, k (d, 1.0f), k (d, 2.0f) };
                }) },
        { "SetBuf", "value count", 1.0e6f, Form::constant, Expect::refused,
          [] (W& d, W::Input v)
          {
              d.addUnit ("SetBuf", W::scalar, { k (d, buffer (44100)), k (d, 0.0f), v, k (d, 1.0f) }, 1);
              return noSignal;
          } },

        // Grain units: envelope buffers, phases and pans that are not numbers; the default
        // window, which has no buffer record.
        { "GrainSin", "envbufnum", nan, Form::constant, Expect::finite,
          unit (
              "GrainSin", W::audio,
              [] (W& d, W::Input v) {
                  return std::vector<W::Input>{ impulses (d), k (d, 0.01f), k (d, 440.0f), k (d, 0.0f), v,
                                                k (d, 512.0f) };
              },
              2) },
        { "GrainSin", "freq", 440.0f, Form::constant, Expect::finite,
          unit (
              "GrainSin", W::audio,
              [] (W& d, W::Input v) {
                  return std::vector<W::Input>{ impulses (d), k (d, 0.01f), v, k (d, 0.0f), k (d, -1.0f),
                                                k (d, 512.0f) };
              },
              2) },
        { "GrainSin", "pan", nan, Form::control, Expect::finite,
          unit (
              "GrainSin", W::audio,
              [] (W& d, W::Input v) {
                  return std::vector<W::Input>{ impulses (d), k (d, 0.01f), k (d, 440.0f), v, k (d, -1.0f),
                                                k (d, 512.0f) };
              },
              4) },
        { "GrainSin", "maxGrains", nan, Form::control, Expect::finite,
          unit (
              "GrainSin", W::audio,
              [] (W& d, W::Input v) {
                  return std::vector<W::Input>{ impulses (d), k (d, 0.01f), k (d, 440.0f), k (d, 0.0f),
                                                k (d, -1.0f), v };
              },
              2) },
        { "GrainFM", "envbufnum", nan, Form::constant, Expect::finite,
          unit (
              "GrainFM", W::audio,
              [] (W& d, W::Input v)
              {
                  return std::vector<W::Input>{ impulses (d), k (d, 0.01f), k (d, 440.0f), k (d, 200.0f),
                                                k (d, 1.0f),  k (d, 0.0f),  v,             k (d, 512.0f) };
              },
              2) },
        { "GrainFM", "carfreq", 1.0e21f, Form::control, Expect::finite,
          unit (
              "GrainFM", W::audio,
              [] (W& d, W::Input v)
              {
                  return std::vector<W::Input>{ impulses (d), k (d, 0.01f), v,             k (d, 200.0f),
                                                k (d, 1.0f),  k (d, 0.0f),  k (d, -1.0f), k (d, 512.0f) };
              },
              2) },
        { "GrainBuf", "dur", inf, Form::control, Expect::finite,
          unit (
              "GrainBuf", W::audio,
              [] (W& d, W::Input v)
              {
                  return std::vector<W::Input>{ impulses (d), v,             k (d, buffer (44100)), k (d, 1.0f),
                                                k (d, 0.5f),  k (d, 2.0f),   k (d, 0.0f),           k (d, -1.0f),
                                                k (d, 512.0f) };
              },
              2) },
        { "Warp1", "envbufnum", -1.0f, Form::constant, Expect::finite,
          unit ("Warp1", W::audio,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ k (d, buffer (44100)), k (d, 0.5f), k (d, 1.0f), k (d, 0.01f), v,
                                                  k (d, 8.0f),           k (d, 0.0f), k (d, 4.0f) };
                }) },
        { "Warp1", "overlaps", 0.0f, Form::control, Expect::finite,
          unit ("Warp1", W::audio,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ k (d, buffer (44100)), k (d, 0.5f), k (d, 1.0f), k (d, 0.01f),
                                                  k (d, -1.0f),          v,           k (d, 0.0f), k (d, 1.0f) };
                }) },
        // A grain whose envelope buffer is past the world's was counted as started.
        { "Warp1", "envbufnum", 1.0e6f, Form::constant, Expect::finite,
          unit ("Warp1", W::audio,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ k (d, buffer (44100)), k (d, 0.5f), k (d, 1.0f), k (d, 0.01f), v,
                                                  k (d, 8.0f),           k (d, 0.0f), k (d, 1.0f) };
                }) },
        // A window of no number stepped through its envelope buffer by no number.
        { "Warp1", "windowSize", nan, Form::control, Expect::finite,
          unit ("Warp1", W::audio,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ k (d, buffer (44100)), k (d, 0.5f), k (d, 1.0f), v,
                                                  k (d, buffer (4096)),  k (d, 8.0f), k (d, 0.0f), k (d, 1.0f) };
                }) },
        { "TGrains", "pan", nan, Form::control, Expect::finite,
          unit (
              "TGrains", W::audio,
              [] (W& d, W::Input v)
              {
                  return std::vector<W::Input>{ impulses (d), k (d, buffer (44100)), k (d, 1.0f), k (d, 0.5f),
                                                k (d, 0.01f), v,                     k (d, 0.1f), k (d, 4.0f) };
              },
              4) },
        { "TGrains", "bufnum", -1.0e21f, Form::control, Expect::finite,
          unit (
              "TGrains", W::audio,
              [] (W& d, W::Input v)
              {
                  return std::vector<W::Input>{ impulses (d), v,           k (d, 1.0f), k (d, 0.5f),
                                                k (d, 0.01f), k (d, 0.0f), k (d, 0.1f), k (d, 4.0f) };
              },
              2) },

        // GrainTap reads two blocks behind its writer: a line of 2 samples was shorter.
        { "GrainTap", "bufnum", buffer (2), Form::constant, Expect::finite,
          unit ("GrainTap", W::audio,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ v, k (d, 0.01f), k (d, 1.0f), k (d, 0.0f), k (d, 0.0f), k (d, 2.0f) };
                }) },
        { "GrainTap", "grainDur", inf, Form::control, Expect::finite,
          unit ("GrainTap", W::audio,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ k (d, buffer (4096)), v, k (d, 1.0f), k (d, 0.0f), k (d, 0.0f),
                                                  k (d, 2.0f) };
                }) },
        { "GrainTap", "pchDispersion", nan, Form::control, Expect::finite,
          unit ("GrainTap", W::audio,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ k (d, buffer (4096)), k (d, 0.01f), k (d, 1.0f), v, k (d, 0.0f),
                                                  k (d, 2.0f) };
                }) },

        // Delay times and windows that are not finite.
        { "DelayN", "delaytime", nan, Form::control, Expect::finite,
          unit ("DelayN", W::audio,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ sine (d), k (d, 0.2f), v };
                }) },
        { "DelayC", "delaytime", nan, Form::audio, Expect::finite,
          unit ("DelayC", W::audio,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ sine (d), k (d, 0.2f), v };
                }) },
        { "AllpassN", "delaytime", nan, Form::control, Expect::finite,
          unit ("AllpassN", W::audio,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ sine (d), k (d, 0.2f), v, k (d, 0.0f) };
                }) },
        // A feedback of no number stayed in the line whatever came after.
        { "CombN", "decaytime", nan, Form::control, Expect::finite,
          unit ("CombN", W::audio,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ sine (d), k (d, 0.2f), k (d, 0.001f), v };
                }) },
        { "BufAllpassC", "delaytime", inf, Form::control, Expect::finite,
          unit ("BufAllpassC", W::audio,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ k (d, buffer (4096)), sine (d), v, k (d, inf) };
                }) },
        // Buffer numbers past the int range, through the server's buffer lookup.
        { "BufDelayN", "buf", 3.0e9f, Form::control, Expect::finite,
          unit ("BufDelayN", W::audio,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ v, sine (d), k (d, 0.01f) };
                }) },
        { "BufDelayL", "delaytime", nan, Form::control, Expect::finite,
          unit ("BufDelayL", W::audio,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ k (d, buffer (44100)), sine (d), v };
                }) },
        // The world buffers here have no mask, as one left open for streaming.
        { "BufCombN", "buf", buffer (7), Form::constant, Expect::finite,
          unit ("BufCombN", W::audio,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ v, sine (d), k (d, 0.2f), k (d, 1.0f) };
                }) },
        { "BufAllpassN", "buf", buffer (3), Form::control, Expect::finite,
          unit ("BufAllpassN", W::audio,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ v, sine (d), k (d, 0.2f), k (d, 1.0f) };
                }) },
        // A delay of 4 samples: the first block's vector copy of 4 samples wrapped its count.
        { "DelayN", "delaytime", 4.0f / 48000.0f, Form::constant, Expect::finite,
          unit ("DelayN", W::audio,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ sine (d), k (d, 0.2f), v };
                }) },
        // A tap's phase is the writer's output; any other signal's bits are any number.
        { "DelTapRd", "phase", 0.5f, Form::constant, Expect::finite,
          unit ("DelTapRd", W::audio,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ k (d, buffer (44100)), v, k (d, 0.01f), k (d, 1.0f) };
                }) },
        { "DelTapRd", "delTime", nan, Form::control, Expect::finite,
          unit ("DelTapRd", W::audio,
                [] (W& d, W::Input v)
                {
                    const auto phase = out (d.addUnit ("DelTapWr", W::audio, { k (d, buffer (48000)), sine (d) }, 1));
                    return std::vector<W::Input>{ k (d, buffer (48000)), phase, v, k (d, 4.0f) };
                }) },
        { "DelTapRd", "delTime", -1.0e21f, Form::audio, Expect::finite,
          unit ("DelTapRd", W::audio,
                [] (W& d, W::Input v)
                {
                    const auto phase = out (d.addUnit ("DelTapWr", W::audio, { k (d, buffer (7)), sine (d) }, 1));
                    return std::vector<W::Input>{ k (d, buffer (7)), phase, v, k (d, 2.0f) };
                }) },
        // DelTapWr's output is its phase's bits: it is checked through the guards alone.
        { "DelTapWr", "buffer", buffer (3), Form::constant, Expect::finite,
          [] (W& d, W::Input v)
          {
              d.addUnit ("DelTapWr", W::audio, { v, sine (d) }, 1);
              return sine (d);
          } },
        // At audio rate it copies a block of its input with an aligned vector copy.
        { "DelTapWr", "in", 0.5f, Form::constant, Expect::refused,
          [] (W& d, W::Input v)
          {
              d.addUnit ("DelTapWr", W::audio, { k (d, buffer (44100)), v }, 1);
              return sine (d);
          } },
        { "PitchShift", "windowSize", nan, Form::constant, Expect::finite,
          unit ("PitchShift", W::audio,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ sine (d), v, k (d, 1.5f), k (d, 0.0f), k (d, 0.0f) };
                }) },
        { "PitchShift", "windowSize", inf, Form::control, Expect::finite,
          unit ("PitchShift", W::audio,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ sine (d), v, k (d, 1.5f), k (d, 0.0f), k (d, 0.0f) };
                }) },
        { "PitchShift", "pitchDispersion", nan, Form::control, Expect::finite,
          unit ("PitchShift", W::audio,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ sine (d), k (d, 0.2f), k (d, 1.5f), v, k (d, 0.0f) };
                }) },

        // Buses past 2^31 with their channels: the sum overflowed and passed the bound check.
        { "Out.kr", "bus", 2147483520.0f, Form::constant, Expect::silent,
          [] (W& d, W::Input v)
          {
              std::vector<W::Input> inputs{ v };
              for (int i = 0; i < 129; ++i)
                  inputs.push_back (k (d, 1.0f));
              d.addUnit ("Out", W::control, inputs, 0);
              return noSignal;
          } },
        { "Out.ar", "bus", 2147483520.0f, Form::control, Expect::silent,
          [] (W& d, W::Input v)
          {
              std::vector<W::Input> inputs{ v };
              for (int i = 0; i < 129; ++i)
                  inputs.push_back (sine (d));
              d.addUnit ("Out", W::audio, inputs, 0);
              return noSignal;
          } },
        // A bus that does not fit leaves the unit on the first bus: more channels than
        // there are buses reached past them from there.
        { "Out.ar", "bus", -1.0f, Form::constant, Expect::finite,
          [] (W& d, W::Input v)
          {
              const auto signal = sine (d);
              std::vector<W::Input> inputs{ v };
              for (int i = 0; i < 1030; ++i)
                  inputs.push_back (signal);
              d.addUnit ("Out", W::audio, inputs, 0);
              return noSignal;
          } },
        { "In.kr", "bus", 2147483520.0f, Form::control, Expect::finite,
          [] (W& d, W::Input v) { return audioOf (d, out (d.addUnit ("In", W::control, { v }, 129), 128)); } },
        { "ReplaceOut.kr", "bus", nan, Form::control, Expect::silent,
          [] (W& d, W::Input v)
          {
              d.addUnit ("ReplaceOut", W::control, { v, k (d, 1.0f), k (d, 1.0f) }, 0);
              return noSignal;
          } },
        { "XOut.kr", "bus", 1.0e21f, Form::control, Expect::silent,
          [] (W& d, W::Input v)
          {
              d.addUnit ("XOut", W::control, { v, k (d, 0.5f), k (d, 1.0f) }, 0);
              return noSignal;
          } },
        { "InFeedback", "bus", 2147483520.0f, Form::control, Expect::finite,
          [] (W& d, W::Input v) { return out (d.addUnit ("InFeedback", W::audio, { v }, 129), 128); } },

        // Durations in seconds past an int of samples: the line was at its end at once.
        { "Line", "dur", 1.0e5f, Form::constant, Expect::finite,
          unit ("Line", W::control,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ k (d, 0.0f), k (d, 1.0f), v, k (d, 0.0f) };
                }),
          0.001f },
        { "Line", "dur", inf, Form::control, Expect::finite,
          unit ("Line", W::audio,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ k (d, 0.0f), k (d, 1.0f), v, k (d, 0.0f) };
                }),
          0.001f },
        { "EnvGen", "segment dur", 1.0e5f, Form::control, Expect::finite,
          unit ("EnvGen", W::control,
                [] (W& d, W::Input v) { return envelope (d, k (d, 1.0f), v, k (d, 1.0f), k (d, -99.0f)); }),
          0.001f },
        // A forced release (a gate of -2) goes to the last stage, which the count says.
        { "EnvGen", "numStages", -1.0e9f, Form::control, Expect::finite,
          unit ("EnvGen", W::control,
                [] (W& d, W::Input v) { return envelope (d, k (d, -2.0f), k (d, 0.001f), v, k (d, -99.0f)); }) },
        { "EnvGen", "numStages", nan, Form::control, Expect::finite,
          unit ("EnvGen", W::audio,
                [] (W& d, W::Input v) { return envelope (d, k (d, -2.0f), k (d, 0.001f), v, k (d, -99.0f)); }) },
        // A closing gate goes to the release node.
        { "EnvGen", "releaseNode", 1.0e9f, Form::control, Expect::finite,
          unit ("EnvGen", W::control,
                [] (W& d, W::Input v) { return envelope (d, closingGate (d), k (d, 0.001f), k (d, 1.0f), v); }) },
        { "Linen", "attackTime", 1.0e5f, Form::control, Expect::finite,
          unit ("Linen", W::control,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ k (d, 1.0f), v, k (d, 1.0f), k (d, 1.0f), k (d, 0.0f) };
                }),
          0.001f },
        { "Linen", "doneAction", nan, Form::control, Expect::finite,
          unit ("Linen", W::control,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ closingGate (d), k (d, 0.001f), k (d, 1.0f), k (d, 0.001f), v };
                }) },
        { "Vibrato", "delay", 1.0e21f, Form::control, Expect::finite,
          unit ("Vibrato", W::audio,
                [] (W& d, W::Input v)
                {
                    return std::vector<W::Input>{ sine (d),    k (d, 6.0f), k (d, 0.02f), v,          k (d, 0.0f),
                                                  k (d, 0.0f), k (d, 0.0f), k (d, 0.0f),  k (d, 0.0f) };
                }) },
        { "Unwrap", "hi", 0.0f, Form::constant, Expect::finite,
          unit ("Unwrap", W::audio,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ sine (d), k (d, 0.0f), v };
                }) },
        { "T2A", "offset", 1.0e9f, Form::control, Expect::finite,
          unit ("T2A", W::audio,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ k (d, 1.0f), v };
                }) },
        { "IEnvGen", "total dur", 1.0e9f, Form::control, Expect::finite,
          unit ("IEnvGen", W::control,
                [] (W& d, W::Input v)
                {
                    // IEnvGen.kr(Env([0, 1], [1]), 5) with its total duration set
                    return std::vector<W::Input>{ k (d, 5.0f), k (d, 0.0f), k (d, 0.0f), k (d, 1.0f), v,
                                                  k (d, 1.0f), k (d, 1.0f), k (d, 0.0f), k (d, 1.0f) };
                }) },

        // Demand lists without items (what the front end makes of an empty array), a list of
        // one item to choose another from, indices as large as the list.
        { "Dseq", "list (empty)", inf, Form::constant, Expect::finite, emptyList ("Dseq") },
        { "Dser", "list (empty)", inf, Form::constant, Expect::finite, emptyList ("Dser") },
        { "Drand", "list (empty)", inf, Form::constant, Expect::finite, emptyList ("Drand") },
        { "Dxrand", "list (empty)", inf, Form::constant, Expect::finite, emptyList ("Dxrand") },
        { "Dshuf", "list (empty)", inf, Form::constant, Expect::finite, emptyList ("Dshuf") },
        { "Dwrand", "list (empty)", inf, Form::constant, Expect::finite, emptyList ("Dwrand", 2) },
        { "Dswitch1", "list (empty)", 0.0f, Form::constant, Expect::finite, emptyList ("Dswitch1") },
        { "Dswitch", "list (empty)", 0.0f, Form::constant, Expect::finite, emptyList ("Dswitch") },
        { "Diwhite", "hi", 1.0e21f, Form::control, Expect::finite,
          unit ("Diwhite", W::demand,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ k (d, inf), k (d, -1.0e9f), v };
                }) },
        { "Dibrown", "hi", inf, Form::constant, Expect::finite,
          unit ("Dibrown", W::demand,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ k (d, inf), k (d, -1.0e9f), v, k (d, 1.0e9f) };
                }) },
        { "Dxrand", "list (one item)", inf, Form::constant, Expect::finite,
          unit ("Dxrand", W::demand, [] (W& d, W::Input v) { return std::vector<W::Input>{ v, k (d, 0.5f) }; }) },
        { "Dswitch", "index", 2.0f, Form::constant, Expect::finite,
          unit ("Dswitch", W::demand,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ v, k (d, 0.25f), k (d, 0.5f) };
                }) },
        { "Dswitch1", "index", 1.0e21f, Form::control, Expect::finite,
          unit ("Dswitch1", W::demand,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ v, k (d, 0.25f), k (d, 0.5f) };
                }) },
        { "Dwrand", "weights", 0.0f, Form::constant, Expect::finite,
          unit ("Dwrand", W::demand,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ k (d, inf), k (d, 2.0f), v, v, k (d, 0.25f), k (d, 0.5f) };
                }) },

        // Spectra: bins past the chain's buffer, widths and wipes that are not numbers.
        { "PackFFT", "frombin (Nyquist)", 30.0f, Form::constant, Expect::finite,
          [] (W& d, W::Input v)
          {
              const auto chain = spectrum (d);
              std::vector<W::Input> inputs{ chain, k (d, 64.0f), v, k (d, 32.0f), k (d, 0.0f), k (d, 6.0f) };
              for (int i = 0; i < 6; ++i)
                  inputs.push_back (k (d, 0.5f));
              const auto packed = out (d.addUnit ("PackFFT", W::control, inputs, 1));
              return out (d.addUnit ("IFFT", W::audio, { packed, k (d, 0.0f), k (d, 0.0f) }, 1));
          } },
        { "Unpack1FFT", "binindex", 1.0e6f, Form::constant, Expect::finite,
          [] (W& d, W::Input v)
          {
              const auto chain = spectrum (d);
              return demanded (d, out (d.addUnit ("Unpack1FFT", W::demand, { chain, k (d, 64.0f), v, k (d, 0.0f) },
                                                  1)));
          } },
        // The phase of the DC bin at every offset of an audio block: the offset was taken for
        // a count of samples to clear.
        { "Unpack1FFT", "whichmeasure", 1.0f, Form::constant, Expect::finite,
          [] (W& d, W::Input v)
          {
              const auto chain = spectrum (d);
              const auto phase = out (d.addUnit ("Unpack1FFT", W::demand, { chain, k (d, 64.0f), k (d, 0.0f), v }, 1));
              const auto trigger = out (d.addUnit ("Impulse", W::audio, { k (d, 4000.0f), k (d, 0.0f) }, 1));
              return out (d.addUnit ("Demand", W::audio, { trigger, k (d, 0.0f), phase }, 1));
          } },
        { "PV_BinScramble", "width", -1.0f, Form::control, Expect::finite,
          [] (W& d, W::Input v)
          {
              const auto chain = spectrum (d);
              const auto scrambled =
                  out (d.addUnit ("PV_BinScramble", W::control, { chain, k (d, 1.0f), v, k (d, 1.0f) }, 1));
              return out (d.addUnit ("IFFT", W::audio, { scrambled, k (d, 0.0f), k (d, 0.0f) }, 1));
          } },
        { "PV_BinShift", "buffer", buffer (1), Form::constant, Expect::finite,
          [] (W& d, W::Input v)
          {
              return audioOf (
                  d, out (d.addUnit ("PV_BinShift", W::control, { v, k (d, 1.0f), k (d, 0.0f), k (d, 0.0f) }, 1)));
          } },
        { "PV_BrickWall", "wipe", nan, Form::control, Expect::finite,
          [] (W& d, W::Input v)
          {
              const auto chain = spectrum (d);
              const auto walled = out (d.addUnit ("PV_BrickWall", W::control, { chain, v }, 1));
              return out (d.addUnit ("IFFT", W::audio, { walled, k (d, 0.0f), k (d, 0.0f) }, 1));
          } },

        // A constant signal comes from no unit, whose block length SendPeakRMS looked up.
        { "SendPeakRMS", "signal", 0.5f, Form::constant, Expect::silent,
          [] (W& d, W::Input v)
          {
              d.addUnit ("SendPeakRMS", W::audio,
                         { k (d, 20.0f), k (d, 3.0f), k (d, -1.0f), k (d, 1.0f), v, k (d, 1.0f), k (d, 97.0f) }, 0);
              return noSignal;
          } },

        // A chain naming no buffer when the onset detectors start left them without a
        // previous frame, which the next frame (on buffer 0) used.
        { "PV_JensenAndersen", "buffer", 1.0e6f, Form::control, Expect::finite,
          unit ("PV_JensenAndersen", W::audio,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ v,           k (d, 0.25f), k (d, 0.25f), k (d, 0.25f),
                                                  k (d, 0.25f), k (d, 1.0f),  k (d, 0.04f) };
                }) },
        { "PV_HainsworthFoote", "buffer", 2147483648.0f, Form::constant, Expect::finite,
          unit ("PV_HainsworthFoote", W::audio,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ v, k (d, 0.0f), k (d, 0.0f), k (d, 1.0f), k (d, 0.04f) };
                }) },

        // Band-limited oscillators above half their rate (Saw.kr(440)) have no harmonic.
        { "Saw", "freq", 440.0f, Form::constant, Expect::finite,
          unit ("Saw", W::control, [] (W&, W::Input v) { return std::vector<W::Input>{ v }; }), 1.0f },
        { "Pulse", "freq", 440.0f, Form::control, Expect::finite,
          unit ("Pulse", W::control, [] (W& d, W::Input v) { return std::vector<W::Input>{ v, k (d, 0.5f) }; }) },
        { "Saw", "freq", 0.0f, Form::audio, Expect::finite,
          unit ("Saw", W::audio, [] (W&, W::Input v) { return std::vector<W::Input>{ v }; }) },

        // NRand's default count of 0 averaged no draws.
        { "NRand", "n", 0.0f, Form::constant, Expect::finite,
          unit ("NRand", W::scalar, [] (W& d, W::Input v) { return std::vector<W::Input>{ k (d, 0.0f), k (d, 1.0f), v }; }),
          1.0f },
        { "NRand", "n", nan, Form::control, Expect::finite,
          unit ("NRand", W::scalar, [] (W& d, W::Input v) { return std::vector<W::Input>{ k (d, 0.0f), k (d, 1.0f), v }; }),
          1.0f },

        // Peak.kr on an audio signal with a constant trigger loaded its block misaligned.
        { "Peak", "trig", 1.0e6f, Form::constant, Expect::finite,
          unit ("Peak", W::control, [] (W& d, W::Input v) { return std::vector<W::Input>{ sine (d), v }; }), 1.0f },

        // Shifts by counts the language leaves undefined (the operators << and >>).
        { "BinaryOpUGen <<", "count", -1.0f, Form::control, Expect::finite,
          [] (W& d, W::Input v) { return audioOf (d, out (d.addUnit ("BinaryOpUGen", W::control, { k (d, -3.0f), v }, 1, 26))); } },
        { "BinaryOpUGen >>", "count", inf, Form::constant, Expect::finite,
          [] (W& d, W::Input v) { return audioOf (d, out (d.addUnit ("BinaryOpUGen", W::scalar, { k (d, 3.0f), v }, 1, 27))); } },

        // A wavetable of one frame has an index mask of -1, shifted left.
        { "COsc", "bufnum", buffer (1), Form::constant, Expect::finite,
          unit ("COsc", W::audio,
                [] (W& d, W::Input v) { return std::vector<W::Input>{ v, k (d, 440.0f), k (d, 0.5f) }; }) },
        // Its phases wrap around by design, in ints.
        { "COsc", "freq", -2147483648.0f, Form::constant, Expect::finite,
          unit ("COsc", W::audio,
                [] (W& d, W::Input v) { return std::vector<W::Input>{ k (d, buffer (4096)), v, k (d, 0.5f) }; }) },

        // Convolution reads its kernel as audio: a constant there is refused.
        { "Convolution", "kernel", 0.0f, Form::constant, Expect::refused,
          unit ("Convolution", W::audio,
                [] (W& d, W::Input v) { return std::vector<W::Input>{ sine (d), v, k (d, 512.0f) }; }) },

        // SetBuf's offset from a control, before the buffer.
        { "SetBuf", "offset", -3.0f, Form::control, Expect::silent,
          [] (W& d, W::Input v)
          {
              d.addUnit ("SetBuf", W::scalar, { k (d, buffer (7)), v, k (d, 2.0f), k (d, 1.0f), k (d, 1.0f) }, 1);
              return noSignal;
          } },

        // At audio rate its trigger may be a constant or a control, which holds one value.
        { "CoinGate", "in", 0.5f, Form::constant, Expect::finite,
          unit ("CoinGate", W::audio, [] (W& d, W::Input v) { return std::vector<W::Input>{ k (d, 1.0f), v }; }),
          0.5f },

        // Frame sizes past half the int range had no transform size in an int.
        { "Convolution", "framesize", nan, Form::control, Expect::finite,
          unit ("Convolution", W::audio,
                [] (W& d, W::Input v) { return std::vector<W::Input>{ sine (d), sine (d), v }; }) },
        { "Convolution2L", "framesize", inf, Form::constant, Expect::finite,
          unit ("Convolution2L", W::audio,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ sine (d), k (d, buffer (44100)), k (d, 0.0f), v, k (d, 1.0f) };
                }) },
        // A kernel buffer shorter than the frame was read for a whole frame.
        { "Convolution2L", "kernel", buffer (1), Form::constant, Expect::finite,
          unit ("Convolution2L", W::audio,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ sine (d), v, k (d, 0.0f), k (d, 2048.0f), k (d, 1.0f) };
                }),
          1.0f },

        // A local buffer (of this many frames) has no file to stream to, and its record is
        // gone when DiskOut ends.
        { "DiskOut", "bufnum (local buffer frames)", 2048.0f, Form::constant, Expect::finite,
          [] (W& d, W::Input v)
          {
              const auto most = out (d.addUnit ("MaxLocalBufs", W::scalar, { k (d, 1.0f) }, 1));
              const auto local = out (d.addUnit ("LocalBuf", W::scalar, { k (d, 1.0f), v, most }, 1));
              return out (d.addUnit ("DiskOut", W::audio, { local, sine (d) }, 1));
          } },

        // Its phases wrap around by design, in ints, as does (in ordinary use) the product that
        // starts each cycle's formant; a fundamental dropping to 0 from one past a cycle a
        // sample divided by 0.
        { "Formant", "fundfreq", 440.0f, Form::constant, Expect::finite,
          unit ("Formant", W::audio,
                [] (W& d, W::Input v) { return std::vector<W::Input>{ v, k (d, 1760.0f), k (d, 880.0f) }; }) },
        { "Formant", "fundfreq (then 0)", 1.0e5f, Form::constant, Expect::finite,
          unit ("Formant", W::audio,
                [] (W& d, W::Input v)
                {
                    const auto fund = out (d.addUnit ("BinaryOpUGen", W::control, { closingGate (d), v }, 1, W::multiply));
                    return std::vector<W::Input>{ fund, k (d, 1760.0f), k (d, 880.0f) };
                }) },
        // Its modulator's phases wrap around by design, in ints.
        { "FreqShift", "freq", nan, Form::control, Expect::finite,
          unit ("FreqShift", W::audio,
                [] (W& d, W::Input v) { return std::vector<W::Input>{ sine (d), v, k (d, 0.0f) }; }) },
        { "FreqShift", "freq", -inf, Form::audio, Expect::finite,
          unit ("FreqShift", W::audio,
                [] (W& d, W::Input v) { return std::vector<W::Input>{ sine (d), v, k (d, 0.0f) }; }) },

        // A hop of no number or past the int range of blocks overflowed the count of blocks.
        { "FFTTrigger", "hop", nan, Form::constant, Expect::finite,
          unit ("FFTTrigger", W::control,
                [] (W& d, W::Input v) { return std::vector<W::Input>{ k (d, buffer (4096)), v, k (d, 0.0f) }; }) },

        // Bounds far apart: their range overflowed an int.
        { "IRand", "lo", -2147483648.0f, Form::control, Expect::finite,
          unit ("IRand", W::scalar, [] (W& d, W::Input v) { return std::vector<W::Input>{ v, k (d, 127.0f) }; }),
          2147483648.0f },

        // A first bound of no number kept what memory held.
        { "Dibrown", "lo", nan, Form::constant, Expect::finite,
          unit ("Dibrown", W::demand,
                [] (W& d, W::Input v) { return std::vector<W::Input>{ k (d, inf), v, k (d, 10.0f), k (d, 1.0f) }; }),
          10.0f },

        // Its lookups interpolate within a pair of samples: a table of one read the sample after it.
        { "COsc", "bufnum (one frame, unguarded)", bareBuffer, Form::constant, Expect::finite,
          unit ("COsc", W::audio,
                [] (W& d, W::Input v) { return std::vector<W::Input>{ v, k (d, 440.0f), k (d, 0.5f) }; }) },
        // Its first value took a degree's octaves as a product of ints.
        { "DegreeToKey", "octave", 1.0e6f, Form::control, Expect::finite,
          unit ("DegreeToKey", W::control,
                [] (W& d, W::Input v) { return std::vector<W::Input>{ k (d, buffer (7)), k (d, -2147483648.0f), v }; }) },
        // At audio rate its input may be a constant or a control, which holds one value.
        { "Gate", "in", 0.5f, Form::constant, Expect::finite,
          unit ("Gate", W::audio, [] (W& d, W::Input v) { return std::vector<W::Input>{ v, k (d, 1.0e6f) }; }),
          0.5f },

        // Integer bounds and steps near the int range: their differences overflowed an int.
        { "Stepper", "min", -2147483648.0f, Form::constant, Expect::finite,
          unit ("Stepper", W::audio,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ impulses (d), k (d, 0.0f), v, k (d, 7.0f), k (d, 1.0f), k (d, 0.0f) };
                }) },
        { "Stepper", "step", -2147483648.0f, Form::control, Expect::finite,
          unit ("Stepper", W::audio,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ impulses (d), k (d, 0.0f), k (d, -7.0f), k (d, 7.0f), v, k (d, 0.0f) };
                }),
          7.0f },
        { "TIRand", "lo", -2147483648.0f, Form::constant, Expect::finite,
          unit ("TIRand", W::audio,
                [] (W& d, W::Input v) { return std::vector<W::Input>{ v, k (d, 127.0f), impulses (d) }; }) },
        { "DegreeToKey", "octave", 1.0e21f, Form::constant, Expect::finite,
          unit ("DegreeToKey", W::control,
                [] (W& d, W::Input v) { return std::vector<W::Input>{ k (d, buffer (7)), k (d, -1.0f), v }; }) },
        { "Vibrato", "onset", 1.0e38f, Form::constant, Expect::finite,
          unit ("Vibrato", W::audio,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ k (d, 440.0f), k (d, 6.0f),   k (d, 0.02f), k (d, 0.0f), v,
                                                  k (d, 0.04f),  k (d, 0.1f),   k (d, 0.0f),  k (d, 0.0f) };
                }) },
        { "Pitch", "maxBinsPerOctave", nan, Form::constant, Expect::finite,
          unit (
              "Pitch", W::control,
              [] (W& d, W::Input v)
              {
                  return std::vector<W::Input>{ sine (d),    k (d, 440.0f), k (d, 60.0f), k (d, 4000.0f),
                                                k (d, 100.0f), v,           k (d, 1.0f),  k (d, 0.01f),
                                                k (d, 0.5f),   k (d, 1.0f), k (d, 0.0f) };
              },
              2) },
        { "Pitch", "minFreq", -1.0f, Form::constant, Expect::finite,
          unit (
              "Pitch", W::control,
              [] (W& d, W::Input v)
              {
                  return std::vector<W::Input>{ sine (d),    k (d, 440.0f), v,           k (d, 4000.0f),
                                                k (d, 100.0f), k (d, 16.0f), k (d, 1.0f), k (d, 0.01f),
                                                k (d, 0.5f),   k (d, 1.0f),  k (d, 0.0f) };
              },
              2) },

        // Pitch took its input one sample late from the block's pointer: the sample before
        // a DC's wire, the graph's first, lies before the wires.
        { "Pitch", "in", 0.5f, Form::audio, Expect::finite,
          unit (
              "Pitch", W::control,
              [] (W& d, W::Input v)
              {
                  return std::vector<W::Input>{ v,             k (d, 440.0f), k (d, 60.0f), k (d, 4000.0f),
                                                k (d, 100.0f), k (d, 16.0f),  k (d, 1.0f),  k (d, 0.01f),
                                                k (d, 0.5f),   k (d, 1.0f),   k (d, 0.0f) };
              },
              2) },

        // A reply's values after a name of one character, at an odd address.
        { "SendReply", "trig", 1.0f, Form::constant, Expect::finite,
          [] (W& d, W::Input)
          {
              d.addUnit ("SendReply", W::control, { closingGate (d), k (d, -1.0f), k (d, 1.0f), k (d, 97.0f), k (d, 0.5f) },
                         0);
              return noSignal;
          } },

        // At audio rate a constant or a control where these read an audio block. Alone in
        // their synths, the block past the constant's one value runs past the graph.
        { "MantissaMask", "in", 0.5f, Form::constant, Expect::finite,
          unit ("MantissaMask", W::audio, [] (W& d, W::Input v) { return std::vector<W::Input>{ v, k (d, 3.0f) }; }),
          0.5f },
        { "PulseDivider", "trig", 1.0f, Form::constant, Expect::finite,
          alone ("PulseDivider", [] (W& d, W::Input v) { return std::vector<W::Input>{ v, k (d, 0.0f), k (d, 0.0f) }; }) },
        { "RandSeed", "trig", 1.0f, Form::constant, Expect::finite,
          alone ("RandSeed", [] (W& d, W::Input v) { return std::vector<W::Input>{ v, k (d, 1956.0f) }; }) },
        { "TExpRand", "trig", 0.0f, Form::constant, Expect::finite,
          alone ("TExpRand", [] (W& d, W::Input v) { return std::vector<W::Input>{ k (d, 0.01f), k (d, 1.0f), v }; }) },
        { "TRand", "hi", 1.0f, Form::constant, Expect::finite,
          alone ("TRand", [] (W& d, W::Input v) { return std::vector<W::Input>{ sine (d), v, impulses (d) }; }) },
        { "ToggleFF", "trig", 0.0f, Form::constant, Expect::finite,
          alone ("ToggleFF", [] (W&, W::Input v) { return std::vector<W::Input>{ v }; }) },

        // Tables of one sample read as pairs, and buffers too short for what is read of them.
        { "Osc", "bufnum", buffer (1), Form::constant, Expect::finite,
          unit ("Osc", W::audio,
                [] (W& d, W::Input v) { return std::vector<W::Input>{ v, k (d, 440.0f), k (d, 0.0f) }; }),
          1.0f },
        { "Shaper", "bufnum", buffer (1), Form::constant, Expect::finite,
          unit ("Shaper", W::audio, [] (W& d, W::Input v) { return std::vector<W::Input>{ v, sine (d) }; }), 1.0f },
        { "Shaper", "in", nan, Form::constant, Expect::finite,
          unit ("Shaper", W::audio,
                [] (W& d, W::Input v) { return std::vector<W::Input>{ k (d, buffer (4096)), v }; }),
          1.0f },
        { "PlayBuf", "bufnum", buffer (1), Form::constant, Expect::finite,
          unit ("PlayBuf", W::audio,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ v, k (d, 1.0f), k (d, 1.0f), k (d, 0.0f), k (d, 1.0f), k (d, 0.0f) };
                }),
          1.0f },
        { "PlayBuf", "bufnum", buffer (2), Form::control, Expect::finite,
          unit ("PlayBuf", W::audio,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ v, k (d, 0.5f), k (d, 1.0f), k (d, 0.0f), k (d, 0.0f), k (d, 0.0f) };
                }),
          1.0f },
        // A spectrum of no bins (DC 0.5, Nyquist 0.25, one sample more): its last bin's
        // comparison read before it and zeroed the DC, which is the larger of the two.
        { "PV_LocalMax", "buffer", buffer (3), Form::constant, Expect::silent,
          [] (W& d, W::Input v)
          {
              d.addUnit ("SetBuf", W::scalar, { v, k (d, 0.0f), k (d, 3.0f), k (d, 0.5f), k (d, 0.25f), k (d, 0.3f) }, 1);
              d.addUnit ("PV_LocalMax", W::control, { v, k (d, 0.0f) }, 1);
              const auto dc = out (d.addUnit ("Index", W::control, { v, k (d, 0.0f) }, 1));
              return audioOf (d, out (d.addUnit ("BinaryOpUGen", W::control, { dc, k (d, 0.5f) }, 1, 1)));
          } },
        { "StereoConvolution2L", "framesize", inf, Form::constant, Expect::finite,
          unit (
              "StereoConvolution2L", W::audio,
              [] (W& d, W::Input v) {
                  return std::vector<W::Input>{ sine (d), k (d, buffer (7)), k (d, buffer (7)), k (d, 0.0f), v, k (d, 1.0f) };
              },
              2) },
        // A Warp1 pointer a rounding below 0 wrapped to the frame past its buffer.
        { "Warp1", "pointer", -1.0e-20f, Form::constant, Expect::finite,
          unit ("Warp1", W::audio,
                [] (W& d, W::Input v) {
                    return std::vector<W::Input>{ k (d, buffer (48000)), v,           k (d, 1.0f), k (d, 0.2f),
                                                  k (d, -1.0f),          k (d, 8.0f), k (d, 0.0f), k (d, 1.0f) };
                }),
          1.0f },
        { "StereoConvolution2L", "kernelL", buffer (1), Form::constant, Expect::finite,
          unit (
              "StereoConvolution2L", W::audio,
              [] (W& d, W::Input v) {
                  return std::vector<W::Input>{ sine (d), v, v, k (d, 0.0f), k (d, 2048.0f), k (d, 1.0f) };
              },
              2),
          1.0f },
    };

    const char* formName (Form form)
    {
        return form == Form::constant ? "constant" : form == Form::control ? "control" : "audio";
    }

    /** The world buffers the rows use, between guard samples: the seven sizes, and buffer 0 of
        2048 frames, the front end's default buffer number, where the buffer lookups fall back
        to; taken out of the world again before it frees its buffers. */
    class GuardedBuffers
    {
    public:
        static constexpr int guardSamples = 1024;
        static constexpr float guard = 1.0e30f;

        explicit GuardedBuffers (SindralAudioProcessor& p) : processor (p)
        {
            const juce::ScopedLock lock (processor.getServerLock());
            World* world = processor.getWorld();

            for (int i = 0; i <= numBuffers; ++i)
            {
                const int frames = i == 0 ? 2048 : bufferFrames[i - 1];
                auto& storage = storages[(size_t) i];
                storage.assign ((size_t) (frames + 2 * guardSamples), guard);
                std::fill (storage.begin() + guardSamples, storage.end() - guardSamples, 0.0f);

                SndBuf* record = world->mSndBufs + i;
                saved[(size_t) i] = *record;
                record->data = storage.data() + guardSamples;
                record->channels = 1;
                record->frames = frames;
                record->samples = frames;
                record->samplerate = world->mSampleRate;
                record->sampledur = 1.0 / record->samplerate;
                record->mask = record->mask1 = -1;
            }

            SndBuf* bare = world->mSndBufs + bareBufferNumber;
            savedBare = *bare;
            *bare = world->mSndBufs[1];
            bare->data = bareSample.get();
        }

        ~GuardedBuffers()
        {
            const juce::ScopedLock lock (processor.getServerLock());

            for (int i = 0; i <= numBuffers; ++i)
                processor.getWorld()->mSndBufs[i] = saved[(size_t) i];
            processor.getWorld()->mSndBufs[bareBufferNumber] = savedBare;
        }

        /** Sets every sample to 0 and returns whether every guard sample is untouched. */
        bool guardsUntouchedThenClear()
        {
            bool intact = true;

            for (auto& storage : storages)
            {
                const auto isGuard = [] (float x) { return x == guard; };
                intact = intact && std::all_of (storage.begin(), storage.begin() + guardSamples, isGuard) &&
                         std::all_of (storage.end() - guardSamples, storage.end(), isGuard);
                std::fill (storage.begin() + guardSamples, storage.end() - guardSamples, 0.0f);
            }

            return intact;
        }

    private:
        SindralAudioProcessor& processor;
        std::vector<float> storages[numBuffers + 1];
        SndBuf saved[numBuffers + 1]{};
        std::unique_ptr<float[]> bareSample{ new float[1]{} };
        SndBuf savedBare{};
    };

    TEST (HostileUnitInputs, EachHostileValueRendersInsideMemoryAsItsRowExpects)
    {
        SindralAudioProcessor processor;
        processor.prepareToPlay (48000.0, 512);
        World* world = processor.getWorld();
        ASSERT_NE (world, nullptr);
        GuardedBuffers buffers (processor);
        int index = 0;

        for (const auto& row : rows)
        {
            SCOPED_TRACE (std::string (row.unit) + " " + row.input + " " + std::to_string (row.value) + " as a " +
                          formName (row.form));
            const auto name = "hostileUnitInput" + std::to_string (index++);
            W def (name);
            W::Input value;

            if (row.form == Form::control)
                value = def.addControls ({ { "value", 0.0f } })[0];
            else if (row.form == Form::audio)
                value = out (def.addUnit ("DC", W::audio, { def.constant (row.value) }, 1));
            else
                value = def.constant (row.value);

            const auto signal = row.build (def, value);

            if (signal.unit != noSignal.unit)
                def.addUnit ("Out", W::audio, { def.constant (0.0f), signal }, 0);

            const auto bytes = def.build();
            int32_t id = 0;

            {
                const juce::ScopedLock lock (processor.getServerLock());
                const bool defined = defineSynthDefs (world, juce::MemoryBlock (bytes.data(), bytes.size()));
                EXPECT_EQ (defined, row.expect != Expect::refused);

                if (! defined)
                    continue;

                std::fill (world->mControlBus, world->mControlBus + world->mNumControlBusChannels, 0.0f);
                const ControlSetting setting{ 0, row.value, -1 };
                id = processor.getServerHandle().newSynth (name.c_str(), -1, 1, &setting,
                                                           row.form == Form::control ? 1 : 0);
                ASSERT_NE (id, 0);
            }

            const auto samples = runBlocks (processor, 8);

            {
                const juce::ScopedLock lock (processor.getServerLock());
                if (auto* node = World_GetNode (world, id))
                    Node_Delete (node);

                EXPECT_TRUE (std::all_of (world->mControlBus, world->mControlBus + world->mNumControlBusChannels,
                                          [] (float x) { return x == 0.0f; }))
                    << "a control bus was written";
            }

            EXPECT_TRUE (buffers.guardsUntouchedThenClear()) << "a buffer's guard samples were written";

            if (row.expect == Expect::silent)
                EXPECT_TRUE (std::all_of (samples.begin(), samples.end(), [] (float x) { return x == 0.0f; }));

            if (row.expect == Expect::finite)
            {
                const auto largest = std::accumulate (samples.begin(), samples.end(), 0.0f,
                                                      [] (float m, float x)
                                                      { return std::isfinite (x) ? std::max (m, std::abs (x)) : inf; });
                EXPECT_LE (largest, row.largest);
                EXPECT_TRUE (std::isfinite (largest)) << "the output is not finite";
            }
        }

        processor.releaseResources();
    }

} // namespace hostileUnitInputTest
