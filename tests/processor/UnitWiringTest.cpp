// Every unit of a synth definition must be wired as the unit expects before the server
// builds it: the table of expectations, what it accepts and what it refuses.
#include "engine/UnitWiring.h"
#include "SindralAudioProcessor.h"
#include "engine/SynthDefChecker.h"
#include "engine/defineSynthDefs.h"
#include "support/SynthDefWriter.h"
#include "support/TestPatches.h"

#include <SC_HiddenWorld.h>
#include <SC_Lib_Cintf.h>
#include <SC_Prototypes.h>
#include <SC_UnitDef.h>
#include <SC_World.h>

#include <gtest/gtest.h>

#include <functional>
#include <limits>

// The server's table of registered unit definitions, declared here so the first test can walk
// every entry in it once the server has started.
extern HashTable<UnitDef, Malloc>* gUnitDefLib;

namespace unitWiringTest
{
    using W = SynthDefWriter;

    // Runs the checker over a definition's bytes and returns its problem text. The front-end cases
    // expect no text at all, and each miswired case expects its reason to appear somewhere in it.
    juce::String problemOf (const std::vector<uint8_t>& bytes)
    {
        return SynthDefChecker().findProblem (bytes.data(), bytes.size());
    }

    // Refers to one output of a unit already added to the writer. It defaults to the first output,
    // so units with one output need no index.
    W::Input out (int unit, int index = 0)
    {
        return W::output (unit, index);
    }

    // Adds a fresh audio-rate SinOsc with constant inputs 440 and 0 and one output, and returns
    // that output. Each call adds another unit, so two calls in one case give two separate
    // oscillators.
    W::Input sine (W& d)
    {
        return out (d.addUnit ("SinOsc", W::audio, { d.constant (440.0f), d.constant (0.0f) }, 1));
    }

    /** Definitions in the form the server's front end writes them. */
    struct FrontEndCase
    {
        // Shown by SCOPED_TRACE, so a failure names the case that broke.
        const char* description;
        // Adds the case's units to an empty writer; the test then builds the bytes and checks
        // them.
        std::function<void (W&)> build;
    };

    // Each entry must pass the checker with no problem text. Together they cover wiring the front
    // end writes, so that tightening a rule in the table cannot refuse real definitions unnoticed.
    const FrontEndCase frontEndCases[] = {
        { "controls of every rate, lagged ones too",
          [] (W& d)
          {
              // addControls returns one input per control, indexed in the order given. Here k[0]
              // is freq and k[1] is amp.
              const auto kr = d.addControls ({ { "freq", 440.0f }, { "amp", 0.1f } });
              // Written with W::demand as its rate. It is later fed to Sum3 as its third input,
              // after two audio signals.
              const auto tr = d.addControls ({ { "t_trig", 0.0f } }, W::demand);
              const auto ar = d.addControls ({ { "in", 0.0f } }, W::audio);
              // The special index is the control count taken before the next line adds lag1 and
              // lag2, so it points at those two controls. It has two lag times for two outputs,
              // unlike the refused case that has one lag for two controls.
              const auto lagged = out (d.addUnit ("LagControl", W::control, { d.constant (0.1f), d.constant (0.2f) }, 2,
                                                  (int16_t) d.getNumControls()));
              d.addControls ({ { "lag1", 1.0f }, { "lag2", 2.0f } }); // the lagged controls' values
              // Feeding the control freq into an audio SinOsc is allowed, because SinOsc carries
              // no rule that its inputs run at audio rate.
              const auto sine = out (d.addUnit ("SinOsc", W::audio, { kr[0], d.constant (0.0f) }, 1));
              // The audio signal is the first input. An audio-rate MulAdd whose first input is a
              // control is refused further down.
              const auto scaled = out (d.addUnit ("MulAdd", W::audio, { sine, kr[1], lagged }, 1));
              // The audio sine comes first, as the rule for audio-rate Sum3 requires of its first
              // input.
              const auto sum = out (d.addUnit ("Sum3", W::audio, { scaled, ar[0], tr[0] }, 1));
              d.addUnit ("Out", W::audio, { d.constant (0.0f), sum }, 0);
          } },
        { "operators at the highest rate of their inputs",
          [] (W& d)
          {
              const auto kr = d.addControls ({ { "a", 1.0f } });
              // A scalar operator over two constants, with W::add as its special index. It is
              // later fed into a control-rate operator.
              const auto ir =
                  out (d.addUnit ("BinaryOpUGen", W::scalar, { d.constant (1.0f), d.constant (2.0f) }, 1, W::add));
              const auto k = out (d.addUnit ("UnaryOpUGen", W::control, { kr[0] }, 1, 0));
              const auto a = out (d.addUnit ("WhiteNoise", W::audio, {}, 1));
              // The operator may run at audio rate because one input, the noise, is audio. An
              // audio-rate operator with only control inputs is refused further down.
              const auto mixed = out (d.addUnit ("BinaryOpUGen", W::audio, { a, k }, 1, W::multiply));
              // Control rate is allowed here because its inputs are control and scalar, neither
              // above control.
              const auto plus = out (d.addUnit ("BinaryOpUGen", W::control, { k, ir }, 1, W::add));
              // The same output is written to two channels; repeating an input is accepted.
              d.addUnit ("Out", W::audio, { d.constant (0.0f), mixed, mixed }, 0);
              // A control-rate Out takes a control signal; only audio-rate Out insists on audio
              // signals.
              d.addUnit ("Out", W::control, { d.constant (0.0f), plus }, 0);
          } },
        { "units with several outputs and variable inputs",
          [] (W& d)
          {
              // The class-library table gives In no upper bound on outputs, so two are accepted.
              const auto in = d.addUnit ("In", W::audio, { d.constant (0.0f) }, 2);
              // Pan2 needs exactly three inputs and two outputs. Its first input here is audio,
              // from In.
              const auto pan = d.addUnit ("Pan2", W::audio, { out (in, 0), d.constant (0.0f), d.constant (1.0f) }, 2);
              // FreeVerb2 has exactly five inputs and two outputs, and its table entry counts two
              // audio inputs; both pan outputs are audio.
              const auto verb = d.addUnit (
                  "FreeVerb2", W::audio,
                  { out (pan, 0), out (pan, 1), d.constant (0.3f), d.constant (0.5f), d.constant (0.5f) }, 2);
              // Klank takes a variable-length list after its fixed inputs. Seven inputs with one
              // output are accepted.
              const auto ring =
                  out (d.addUnit ("Klank", W::audio,
                                  { out (verb, 0), d.constant (1.0f), d.constant (0.0f), d.constant (1.0f),
                                    d.constant (800.0f), d.constant (1.0f), d.constant (1.0f) },
                                  1));
              // One Out may gather channels from three different units, all audio.
              d.addUnit ("Out", W::audio, { d.constant (0.0f), ring, out (verb, 1), out (in, 1) }, 0);
          } },
        { "local buffers, init-only units, demand units and delays",
          [] (W& d)
          {
              // Declares room for one local buffer before the LocalBuf below.
              d.addUnit ("MaxLocalBufs", W::scalar, { d.constant (1.0f) }, 1);
              // The channel count 2 and frame count 48000 are both constants. A LocalBuf sized by
              // a control is refused further down.
              const auto buf = out (d.addUnit ("LocalBuf", W::scalar, { d.constant (2.0f), d.constant (48000.0f) }, 1));
              // NRand is listed at scalar rate only, which is why the audio-rate NRand further
              // down is refused.
              const auto random =
                  out (d.addUnit ("NRand", W::scalar, { d.constant (0.0f), d.constant (1.0f), d.constant (2.0f) }, 1));
              const auto seq =
                  out (d.addUnit ("Dseq", W::demand, { d.constant (1.0f), d.constant (60.0f), d.constant (64.0f) }, 1));
              const auto trig = out (d.addUnit ("Impulse", W::control, { d.constant (4.0f), d.constant (0.0f) }, 1));
              // One output for one demand input (seq). A Demand with one output for three demand
              // inputs is refused further down.
              const auto note = out (d.addUnit ("Demand", W::control, { trig, d.constant (0.0f), seq }, 1));
              // PlayBuf with two outputs. The first feeds the delay and the second goes straight
              // to ReplaceOut.
              const auto player = d.addUnit (
                  "PlayBuf", W::audio,
                  { buf, d.constant (1.0f), trig, d.constant (0.0f), d.constant (1.0f), d.constant (0.0f) }, 2);
              // The delay's third input is the scalar NRand output; a scalar signal is accepted
              // there.
              const auto delayed =
                  out (d.addUnit ("DelayN", W::audio, { out (player, 0), d.constant (0.2f), random }, 1));
              // Following the EnvGen input order named further down, these are gate (note), level
              // scale 1, level bias 0, time scale 1, done action 2, initial level 0, stage count
              // 1, and release and loop nodes -99. One stage of four values then follows, giving 9
              // + 4 = 13 inputs, at or above the minimum of 12.
              const auto env =
                  out (d.addUnit ("EnvGen", W::control,
                                  { note, d.constant (1.0f), d.constant (0.0f), d.constant (1.0f), d.constant (2.0f),
                                    d.constant (0.0f), d.constant (1.0f), d.constant (-99.0f), d.constant (-99.0f),
                                    d.constant (1.0f), d.constant (0.1f), d.constant (5.0f), d.constant (-4.0f) },
                                  1));
              const auto shaped = out (d.addUnit ("BinaryOpUGen", W::audio, { delayed, env }, 1, W::multiply));
              // Poll with five inputs: trigger, signal, trigger id -1, and a label length of 1
              // followed by exactly one label value. Four inputs is the least Poll accepts.
              d.addUnit ("Poll", W::control, { trig, env, d.constant (-1.0f), d.constant (1.0f), d.constant (101.0f) },
                         1);
              // Both signals written are audio, as audio-rate ReplaceOut requires after its bus.
              d.addUnit ("ReplaceOut", W::audio, { d.constant (0.0f), shaped, out (player, 1) }, 0);
          } },
        { "a LocalBuf given the definition's MaxLocalBufs, as the front end makes it",
          [] (W& d)
          {
              // The MaxLocalBufs output is passed as LocalBuf's third input. Unlike the second
              // case, LocalBuf here has three inputs, and the last is a unit output rather than a
              // constant.
              const auto most = out (d.addUnit ("MaxLocalBufs", W::scalar, { d.constant (1.0f) }, 1));
              const auto buf =
                  out (d.addUnit ("LocalBuf", W::scalar, { d.constant (1.0f), d.constant (2048.0f), most }, 1));
              // The FFT chain reads the local buffer and a noise source created inline; its output
              // is then fed to PV_MagAbove.
              const auto chain =
                  out (d.addUnit ("FFT", W::control,
                                  { buf, out (d.addUnit ("WhiteNoise", W::audio, {}, 1)), d.constant (0.5f),
                                    d.constant (0.0f), d.constant (1.0f), d.constant (0.0f) },
                                  1));
              d.addUnit ("PV_MagAbove", W::control, { chain, d.constant (0.5f) }, 1);
          } },
        { "labels and reply names counted by the constant before them",
          [] (W& d)
          {
              // The one control, fed twice as SendReply's two values after its name.
              const auto k = d.addControls ({ { "level", 0.5f } });
              // The trigger shared by SendReply and Demand.
              const auto trig = out (d.addUnit ("Impulse", W::control, { d.constant (2.0f), d.constant (0.0f) }, 1));
              // The audio signal fed twice to SendPeakRMS.
              const auto sig = out (d.addUnit ("SinOsc", W::audio, { d.constant (220.0f), d.constant (0.0f) }, 1));
              // SendReply.kr(trig, '/ab', [level, level]): trig, replyID, name size, name, values
              d.addUnit ("SendReply", W::control,
                         { trig, d.constant (-1.0f), d.constant (3.0f), d.constant (47.0f), d.constant (97.0f),
                           d.constant (98.0f), k[0], k[0] },
                         0);
              // SendPeakRMS.kr([sig, sig], 20, 3, '/p'): rate, lag, replyID, channels, signals, name
              d.addUnit ("SendPeakRMS", W::control,
                         { d.constant (20.0f), d.constant (3.0f), d.constant (-1.0f), d.constant (2.0f), sig, sig,
                           d.constant (2.0f), d.constant (47.0f), d.constant (112.0f) },
                         0);
              // Dpoll(Dseq([1, 2]), "dp"): in, trigid, run, label size, label
              const auto seq =
                  out (d.addUnit ("Dseq", W::demand, { d.constant (1.0f), d.constant (1.0f), d.constant (2.0f) }, 1));
              // Dpoll's label-length input is 2, and exactly two label values follow it. The count
              // is a constant, as required; a count from a control is refused further down.
              const auto polled = out (d.addUnit ("Dpoll", W::demand,
                                                  { seq, d.constant (-1.0f), d.constant (1.0f), d.constant (2.0f),
                                                    d.constant (100.0f), d.constant (112.0f) },
                                                  1));
              // The Demand reads the polled sequence, so Dpoll has a consumer in the graph.
              d.addUnit ("Demand", W::control, { trig, d.constant (0.0f), polled }, 1);
          } },
        { "outputs, selectors and buffer writers whose signal inputs run at audio rate, their other inputs not",
          [] (W& d)
          {
              // k[0] is the bus, k[1] the fade and k[2] the selector. Each feeds an input that the
              // table leaves free of the audio rule.
              const auto k = d.addControls ({ { "bus", 0.0f }, { "fade", 0.5f }, { "which", 1.0f } });
              // Two separate oscillators, so the multi-channel outputs below write two distinct
              // signals.
              const auto a = sine (d);
              const auto b = sine (d);
              // Out.ar(bus, [a, b]); ReplaceOut, OffsetOut and XOut.ar(bus, fade, a); LocalOut.ar(a)
              d.addUnit ("Out", W::audio, { k[0], a, b }, 0);
              // Same rule as Out: the bus at input 0 is free, the signal after it must be audio.
              d.addUnit ("ReplaceOut", W::audio, { k[0], a }, 0);
              // The bus is a constant here; only the signal after it is checked.
              d.addUnit ("OffsetOut", W::audio, { d.constant (2.0f), b }, 0);
              // The cross-fade at input 1 may be a control. Audio is required from input 2 on,
              // where a and b sit.
              d.addUnit ("XOut", W::audio, { k[0], k[1], a, b }, 0);
              // LocalIn is added before the LocalOut that feeds it.
              d.addUnit ("LocalIn", W::audio, { d.constant (0.0f) }, 1);
              // LocalOut has no fixed inputs, so its audio rule applies from input 0.
              d.addUnit ("LocalOut", W::audio, { a }, 0);
              // Out.kr and XOut.kr take signals of any rate.
              d.addUnit ("Out", W::control, { d.constant (0.0f), k[1], a }, 0);
              // Control-rate XOut with all-control inputs is accepted.
              d.addUnit ("XOut", W::control, { d.constant (0.0f), k[1], k[2] }, 0);
              // Select.ar(which, [a, b]); Median.ar(3, a); T2K.kr(a); DiskOut.ar(buf, [a, b])
              d.addUnit ("Select", W::audio, { k[2], a, b }, 1);
              // The length is the constant 3. A length of 0 or NaN is refused further down.
              d.addUnit ("Median", W::audio, { d.constant (3.0f), a }, 1);
              // T2K runs at control rate yet wants an audio input. Its table entry sets
              // audioAtEveryRate and mask 0x1, meaning input 0.
              d.addUnit ("T2K", W::control, { a }, 1);
              // The buffer number at input 0 is exempt; the audio channels after it are checked.
              d.addUnit ("DiskOut", W::audio, { d.constant (0.0f), a, b }, 1);
              // BufRd.ar(1, buf, phase) with an audio phase; BufWr.ar([a, b], buf, phase, loop)
              const auto phase = out (d.addUnit (
                  "Phasor", W::audio,
                  { d.constant (0.0f), d.constant (1.0f), d.constant (0.0f), d.constant (512.0f), d.constant (0.0f) },
                  1));
              // Inputs are buffer 0, phase, loop 1 and interpolation 2. The mask 0x2 sets bit 1,
              // so only the phase at input 1 must be audio, and here it is.
              d.addUnit ("BufRd", W::audio, { d.constant (0.0f), phase, d.constant (1.0f), d.constant (2.0f) }, 1);
              // Inputs are buffer k[0], phase, loop 1, then the signals a and b. The mask 0x2
              // checks the phase and audioInputsFrom 3 checks every input from a on.
              d.addUnit ("BufWr", W::audio, { k[0], phase, d.constant (1.0f), a, b }, 1);
          } },
        { "a GVerb of the front end's largest room, and of one given by a control",
          [] (W& d)
          {
              // k[0] and k[1] are fed to the second GVerb as its room size and largest room, to
              // show controls are accepted there.
              const auto k = d.addControls ({ { "room", 50.0f }, { "most", 500.0f } });
              // Each call adds a new sine and a GVerb with ten inputs and two outputs, varying
              // only the room size and largest room.
              const auto verb = [&] (W::Input room, W::Input most)
              {
                  // GVerb.ar(in, roomsize, revtime, damping, inputbw, spread, dry, early, tail, maxroomsize)
                  d.addUnit ("GVerb", W::audio,
                             { sine (d), room, d.constant (3.0f), d.constant (0.5f), d.constant (0.5f),
                               d.constant (15.0f), d.constant (1.0f), d.constant (0.7f), d.constant (0.5f), most },
                             2);
              };
              // Constant room size and largest room, both positive and small. A largest room of
              // 1e30 or below zero is refused further down.
              verb (d.constant (10.0f), d.constant (300.0f));
              // Controls in the same two places are accepted.
              verb (k[0], k[1]);
          } },
        { "an IEnvGen of a two-stage envelope whose levels and times are controls",
          [] (W& d)
          {
              // k[0] is a stage level and k[1] a stage time.
              const auto k = d.addControls ({ { "peak", 1.0f }, { "attack", 0.1f } });
              // IEnvGen.kr(Env([0, peak, 0], [attack, 1]), index): index, offset, initial level,
              // stage count, total time, then time, shape, curve and level of each stage
              d.addUnit ("IEnvGen", W::control,
                         { d.constant (0.5f), d.constant (0.0f), d.constant (0.0f), d.constant (2.0f),
                           d.constant (1.1f), k[1], d.constant (1.0f), d.constant (0.0f), k[0], d.constant (1.0f),
                           d.constant (1.0f), d.constant (0.0f), d.constant (0.0f) },
                         1);
          } },
        { "Kel and mouse units",
          [] (W& d)
          {
              // MouseX at control rate with four constant inputs; the mouse units are refused at
              // audio rate further down.
              const auto x = out (
                  d.addUnit ("MouseX", W::control,
                             { d.constant (100.0f), d.constant (1000.0f), d.constant (1.0f), d.constant (0.2f) }, 1));
              // MouseButton with three inputs at control rate.
              const auto b = out (d.addUnit ("MouseButton", W::control,
                                             { d.constant (0.0f), d.constant (1.0f), d.constant (0.2f) }, 1));
              // KelOsc needs four inputs. Its inputs are control outputs and constants, which is
              // accepted at audio rate.
              const auto osc = out (d.addUnit ("KelOsc", W::audio, { x, d.constant (0.0f), b, d.constant (0.0f) }, 1));
              // Two outputs, both written by the Out below.
              const auto saw = d.addUnit ("KelSuperSaw", W::audio, { x, d.constant (0.5f), d.constant (0.5f), osc }, 2);
              d.addUnit ("Out", W::audio, { d.constant (0.0f), out (saw, 0), out (saw, 1) }, 0);
          } },
    };

    /** A definition with one unit wired against its expectations. */
    struct MiswiredCase
    {
        // Shown by SCOPED_TRACE on failure.
        const char* description;
        // Adds a definition in which exactly one unit breaks the table's rules.
        std::function<void (W&)> build;
        // A fragment that must appear in the checker's text. Many are only the start of a message,
        // so the rest of its wording can change without breaking the test.
        const char* reason;
    };

    // Each entry must be refused, and the reason must name the rule that was broken. Cases noted
    // as found by fuzzing are wirings on which the server's unit faults or misreads memory.
    const MiswiredCase miswiredCases[] = {
        { "a Control whose special index is past the controls",
          [] (W& d)
          {
              // One control in the definition, so valid special indices cover only control 0.
              d.addControls ({ { "amp", 0.1f } });
              // One output starting at control 1000 spans controls 1000 to 1000, past the one
              // control. The reason shows that range.
              d.addUnit ("Control", W::control, {}, 1, 1000);
          },
          "outputs controls 1000 to 1000 of 1" },
        { "a Control with 107 outputs for 7 controls",
          [] (W& d)
          {
              // Seven controls, numbered 0 to 6.
              d.addControls ({ { "a", 0.0f },
                               { "b", 0.0f },
                               { "c", 0.0f },
                               { "d", 0.0f },
                               { "e", 0.0f },
                               { "f", 0.0f },
                               { "g", 0.0f } });
              // 107 outputs from index 0 span controls 0 to 106, far past the seven there are.
              d.addUnit ("Control", W::control, {}, 107, 0);
          },
          "outputs controls 0 to 106 of 7" },
        { "a negative special index on a TrigControl",
          [] (W& d)
          {
              d.addControls ({ { "t", 0.0f } });
              // A negative start index is refused before any range is worked out, so the reason
              // names only -3.
              d.addUnit ("TrigControl", W::control, {}, 1, -3);
          },
          "outputs controls -3" },
        { "a LagControl with one lag for two controls",
          [] (W& d)
          {
              d.addControls ({ { "a", 0.0f }, { "b", 0.0f } });
              // A LagControl needs one lag time input per output: two outputs but one input gives
              // "1 lag times for 2 controls".
              d.addUnit ("LagControl", W::control, { d.constant (0.1f) }, 2, 0);
          },
          "1 lag times for 2 controls" },
        { "a BinaryOpUGen without outputs",
          [] (W& d) {
              // Operators must have exactly one output, so zero outputs is refused even though
              // both inputs are fine.
              d.addUnit ("BinaryOpUGen", W::audio, { sine (d), sine (d) }, 0, W::add);
          },
          "has 0 outputs, not 1" },
        { "an audio-rate BinaryOpUGen fed only control-rate inputs",
          [] (W& d)
          {
              const auto k = d.addControls ({ { "a", 1.0f }, { "b", 2.0f } });
              // Both inputs are control rate, so the operator cannot run above control rate.
              d.addUnit ("BinaryOpUGen", W::audio, { k[0], k[1] }, 1, W::multiply);
          },
          "runs at audio rate, its inputs at control" },
        { "a control-rate MulAdd fed an audio input",
          [] (W& d) {
              // A control-rate unit may not read an audio input; the sine here is audio.
              d.addUnit ("MulAdd", W::control, { sine (d), d.constant (1.0f), d.constant (0.0f) }, 1);
          },
          "runs at control rate, its inputs at audio" },
        { "NRand, which only runs at initialisation, made at audio rate",
          [] (W& d) {
              // NRand's table entry allows scalar rate only.
              d.addUnit ("NRand", W::audio, { d.constant (0.0f), d.constant (1.0f), d.constant (1.0f) }, 1);
          },
          "(NRand) does not run at audio rate" },
        { "a LocalBuf of 2^29 frames",
          [] (W& d) {
              // 536870912 is 2^29. Only the start of the reason is matched, so the size in the
              // message can be worded freely.
              d.addUnit ("LocalBuf", W::scalar, { d.constant (1.0f), d.constant (536870912.0f) }, 1);
          },
          "asks for 1 channels of" },
        { "a LocalBuf of no channels",
          [] (W& d) {
              // A channel count of zero is refused.
              d.addUnit ("LocalBuf", W::scalar, { d.constant (0.0f), d.constant (64.0f) }, 1);
          },
          "asks for 0 channels" },
        { "a LocalBuf sized by a control",
          [] (W& d)
          {
              // The control is written at scalar rate, but it is still a control output rather
              // than a constant, so the size rule still refuses it.
              const auto k = d.addControls ({ { "frames", 64.0f } }, W::scalar);
              d.addUnit ("LocalBuf", W::scalar, { d.constant (1.0f), k[0] }, 1);
          },
          "takes its sizes and counts from constants only" },
        { "a SendPeakRMS whose channel count runs past its inputs (found by fuzzing)",
          [] (W& d)
          {
              // Input 3 is the channel count, 1e9, but only two inputs follow it, so the count
              // overruns the unit's inputs.
              d.addUnit ("SendPeakRMS", W::control,
                         { d.constant (20.0f), d.constant (3.0f), d.constant (-1.0f), d.constant (1e9f), sine (d),
                           d.constant (0.0f) },
                         0);
          },
          "inputs after its input 3, which has 2 after it" },
        { "a SendPeakRMS whose name length runs past its inputs",
          [] (W& d)
          {
              // Channel count 1 at input 3 covers the sine at input 4. The name length 4 at input
              // 5 then has only one input after it.
              d.addUnit ("SendPeakRMS", W::control,
                         { d.constant (20.0f), d.constant (3.0f), d.constant (-1.0f), d.constant (1.0f), sine (d),
                           d.constant (4.0f), d.constant (47.0f) },
                         0);
          },
          "counts 4 inputs after its input 5, which has 1 after it" },
        { "a SendReply whose name length is larger than its inputs (found by fuzzing)",
          [] (W& d) {
              // The name length at input 2 is an enormous float with no inputs after it. The
              // reason is matched only up to "counts", so the number's printed form does not
              // matter.
              d.addUnit ("SendReply", W::control, { sine (d), d.constant (-1.0f), d.constant (4.48e21f) }, 0);
          },
          "(SendReply) counts" },
        { "a SendReply whose name length is negative",
          [] (W& d) {
              // A negative count is refused even though an input follows it.
              d.addUnit ("SendReply", W::control, { sine (d), d.constant (-1.0f), d.constant (-2.0f), sine (d) }, 0);
          },
          "counts -2 inputs after its input 2" },
        { "a Poll without its label length",
          [] (W& d) {
              // Poll needs at least four inputs, its label length being the fourth; three are
              // given.
              d.addUnit ("Poll", W::control, { sine (d), sine (d), d.constant (-1.0f) }, 1);
          },
          "(Poll) has 3 inputs, not 4 or more" },
        { "a Dpoll whose label length is given by a control",
          [] (W& d)
          {
              const auto k = d.addControls ({ { "n", 3.0f } });
              // The label length at input 3 comes from a control, and it must be a constant.
              d.addUnit ("Dpoll", W::demand, { d.constant (1.0f), d.constant (-1.0f), d.constant (1.0f), k[0] }, 1);
          },
          "(Dpoll) takes its sizes and counts from constants only" },
        { "MaxLocalBufs asking for -1 buffers",
          [] (W& d) { d.addUnit ("MaxLocalBufs", W::scalar, { d.constant (-1.0f) }, 1); }, "asks for -1" },
        { "a SinOsc with one input", [] (W& d) { d.addUnit ("SinOsc", W::audio, { d.constant (440.0f) }, 1); },
          "(SinOsc) has 1 inputs, not 2" },
        { "a Pan2 with one output",
          [] (W& d) {
              // Pan2 needs exactly two outputs; one is given.
              d.addUnit ("Pan2", W::audio, { sine (d), d.constant (0.0f), d.constant (1.0f) }, 1);
          },
          "(Pan2) has 1 outputs, not 2" },
        { "an audio-rate filter fed a control-rate signal",
          [] (W& d)
          {
              const auto k = d.addControls ({ { "x", 0.0f } });
              // A filter at audio rate requires its input 0 to be audio; here it is a control.
              d.addUnit ("LPF", W::audio, { k[0], d.constant (1000.0f) }, 1);
          },
          "(LPF) runs at audio rate but its input 0 does not" },
        { "a Kel unit with too few inputs", [] (W& d) { d.addUnit ("KelOsc", W::audio, { d.constant (440.0f) }, 1); },
          "(KelOsc) has 1 inputs, not 4" },
        { "a Kel unit at demand rate",
          [] (W& d) {
              // KelOsc is not listed at demand rate.
              d.addUnit ("KelOsc", W::demand,
                         { d.constant (1.0f), d.constant (1.0f), d.constant (1.0f), d.constant (1.0f) }, 1);
          },
          "(KelOsc) does not run at demand rate" },
        { "a mouse unit at audio rate",
          [] (W& d) {
              // The mouse units are not listed at audio rate.
              d.addUnit ("MouseY", W::audio,
                         { d.constant (0.0f), d.constant (1.0f), d.constant (0.0f), d.constant (0.2f) }, 1);
          },
          "(MouseY) does not run at audio rate" },
        { "an Out with nothing to write", [] (W& d) { d.addUnit ("Out", W::audio, {}, 0); },
          "(Out) has 0 inputs, not 1 or more" },
        // The server's unit reads an audio buffer where these are given one sample: Out's
        // aligned vector loads fault on it.
        { "an audio-rate Out fed a control-rate signal (found by fuzzing: a SEGV)",
          [] (W& d)
          {
              const auto k = d.addControls ({ { "x", 0.0f } });
              // The sine at input 1 passes, so the reason points at the control at input 2. Every
              // signal is checked, not only the first.
              d.addUnit ("Out", W::audio, { d.constant (0.0f), sine (d), k[0] }, 0);
          },
          "(Out) runs at audio rate but its input 2 does not run at audio rate" },
        { "an audio-rate Out of a constant",
          [] (W& d) {
              // A constant is not audio rate, so it counts as a wrong signal just as a control
              // does.
              d.addUnit ("Out", W::audio, { d.constant (0.0f), d.constant (0.5f) }, 0);
          },
          "(Out) runs at audio rate but its input 1 does not" },
        { "an audio-rate ReplaceOut fed a control-rate signal",
          [] (W& d)
          {
              const auto k = d.addControls ({ { "x", 0.0f } });
              // ReplaceOut follows the same rule as Out from input 1 on.
              d.addUnit ("ReplaceOut", W::audio, { d.constant (0.0f), k[0] }, 0);
          },
          "(ReplaceOut) runs at audio rate but its input 1 does not" },
        { "an audio-rate OffsetOut fed a scalar unit",
          [] (W& d)
          {
              // A scalar unit's output is below audio rate and is refused in the same way as a
              // control.
              const auto r = out (d.addUnit ("Rand", W::scalar, { d.constant (0.0f), d.constant (1.0f) }, 1));
              d.addUnit ("OffsetOut", W::audio, { d.constant (0.0f), r }, 0);
          },
          "(OffsetOut) runs at audio rate but its input 1 does not" },
        { "an audio-rate XOut fed a control-rate signal after its cross-fade",
          [] (W& d)
          {
              const auto k = d.addControls ({ { "x", 0.0f } });
              // The control at input 1 is the accepted cross-fade. The second control, at input 3,
              // is the one refused.
              d.addUnit ("XOut", W::audio, { d.constant (0.0f), k[0], sine (d), k[0] }, 0);
          },
          "(XOut) runs at audio rate but its input 3 does not" },
        { "an audio-rate LocalOut fed a control-rate signal",
          [] (W& d)
          {
              const auto k = d.addControls ({ { "x", 0.0f } });
              d.addUnit ("LocalIn", W::audio, { d.constant (0.0f) }, 1);
              // LocalOut has no exempt inputs, so input 0 itself is refused.
              d.addUnit ("LocalOut", W::audio, { k[0] }, 0);
          },
          "(LocalOut) runs at audio rate but its input 0 does not" },
        { "an audio-rate Select choosing among control-rate signals",
          [] (W& d)
          {
              const auto k = d.addControls ({ { "x", 0.0f } });
              // The constant selector at input 0 passes, the sine at input 1 passes, and the
              // control at input 2 is refused.
              d.addUnit ("Select", W::audio, { d.constant (0.0f), sine (d), k[0] }, 1);
          },
          "(Select) runs at audio rate but its input 2 does not" },
        { "an audio-rate BufRd with a control-rate phase",
          [] (W& d)
          {
              const auto k = d.addControls ({ { "x", 0.0f } });
              // Only the phase at input 1 carries the audio rule, and here it is a control.
              d.addUnit ("BufRd", W::audio, { d.constant (0.0f), k[0], d.constant (1.0f), d.constant (2.0f) }, 1);
          },
          "(BufRd) runs at audio rate but its input 1 does not" },
        { "an audio-rate BufWr writing a control-rate signal",
          [] (W& d)
          {
              const auto k = d.addControls ({ { "x", 0.0f } });
              // The signal at input 3 falls under audioInputsFrom 3; the sine at input 1 is audio,
              // so the phase passes.
              d.addUnit ("BufWr", W::audio, { d.constant (0.0f), sine (d), d.constant (1.0f), k[0] }, 1);
          },
          "(BufWr) runs at audio rate but its input 3 does not" },
        { "an audio-rate DiskOut writing a constant",
          [] (W& d) {
              // The constant at input 1 is refused.
              d.addUnit ("DiskOut", W::audio, { d.constant (0.0f), d.constant (1.0f) }, 1);
          },
          "(DiskOut) runs at audio rate but its input 1 does not" },
        { "an audio-rate Median of a control-rate signal",
          [] (W& d)
          {
              const auto k = d.addControls ({ { "x", 0.0f } });
              // Median's signal at input 1 must be audio at audio rate.
              d.addUnit ("Median", W::audio, { d.constant (3.0f), k[0] }, 1);
          },
          "(Median) runs at audio rate but its input 1 does not" },
        { "a GVerb whose largest room is 1e30 metres (found by fuzzing: its delay size overflows an int)",
          [] (W& d)
          {
              // A largest room of 1e30 is refused. Only the start of the reason is matched, since
              // the number prints in a long form.
              d.addUnit ("GVerb", W::audio,
                         { sine (d), d.constant (10.0f), d.constant (3.0f), d.constant (0.5f), d.constant (0.5f),
                           d.constant (15.0f), d.constant (1.0f), d.constant (0.7f), d.constant (0.5f),
                           d.constant (1e30f) },
                         2);
          },
          "(GVerb) asks for delay lines of a room of" },
        { "a GVerb whose largest room is negative",
          [] (W& d)
          {
              // A negative largest room is refused; the reason is matched up to its minus sign.
              d.addUnit ("GVerb", W::audio,
                         { sine (d), d.constant (10.0f), d.constant (3.0f), d.constant (0.5f), d.constant (0.5f),
                           d.constant (15.0f), d.constant (1.0f), d.constant (0.7f), d.constant (0.5f),
                           d.constant (-1e6f) },
                         2);
          },
          "(GVerb) asks for delay lines of a room of -" },
        { "a Median of length 0 (found by fuzzing: its sort runs off the front of its arrays)",
          [] (W& d) {
              // A length below 1 is refused.
              d.addUnit ("Median", W::audio, { d.constant (0.0f), sine (d) }, 1);
          },
          "(Median) has a length of 0, not 1 or more" },
        { "a Median of length NaN",
          [] (W& d) {
              // NaN fails the length check too; the reason is matched without the printed value.
              d.addUnit ("Median", W::control, { d.constant (std::numeric_limits<float>::quiet_NaN()), sine (d) }, 1);
          },
          "(Median) has a length of" },
        { "an EnvGen of an envelope without segments (found by fuzzing: its constructor reads past its inputs)",
          [] (W& d)
          {
              // gate, levelScale, levelBias, timeScale, doneAction, initLevel, numStages, releaseNode, loopNode
              d.addUnit ("EnvGen", W::control,
                         { d.constant (1.0f), d.constant (1.0f), d.constant (0.0f), d.constant (1.0f),
                           d.constant (0.0f), d.constant (0.0f), d.constant (0.0f), d.constant (-99.0f),
                           d.constant (-99.0f) },
                         1);
          },
          "(EnvGen) has 9 inputs, not 12 or more" },
        { "an IEnvGen counting more stages than it has inputs (found by fuzzing: its constructor reads past them)",
          [] (W& d)
          {
              // Two stages need 5 + 2 * 4 = 13 inputs, but only nine are given.
              d.addUnit ("IEnvGen", W::control,
                         { d.constant (0.5f), d.constant (0.0f), d.constant (0.0f), d.constant (2.0f),
                           d.constant (1.1f), d.constant (0.1f), d.constant (1.0f), d.constant (0.0f),
                           d.constant (1.0f) },
                         1);
          },
          "(IEnvGen) has 2 stages in 9 inputs" },
        { "an IEnvGen of a negative stage count, which sizes its copy of the stages",
          [] (W& d)
          {
              // A stage count of -3 is refused, with the reason showing both the count and the
              // five inputs.
              d.addUnit (
                  "IEnvGen", W::control,
                  { d.constant (0.5f), d.constant (0.0f), d.constant (0.0f), d.constant (-3.0f), d.constant (1.0f) },
                  1);
          },
          "(IEnvGen) has -3 stages in 5 inputs" },
        { "an IEnvGen whose stage count is a control",
          [] (W& d)
          {
              const auto k = d.addControls ({ { "stages", 0.0f } });
              // The stage count at input 3 comes from a control, and it must be a constant.
              d.addUnit ("IEnvGen", W::control,
                         { d.constant (0.5f), d.constant (0.0f), d.constant (0.0f), k[0], d.constant (1.0f) }, 1);
          },
          "(IEnvGen) takes its sizes and counts from constants only" },
        { "an audio-rate MulAdd whose first input is a control (found by fuzzing: read as a block, misaligned)",
          [] (W& d)
          {
              const auto k = d.addControls ({ { "x", 0.0f } });
              // The audio sine at input 1 does not help: audio-rate MulAdd needs its own input 0
              // at audio rate.
              d.addUnit ("MulAdd", W::audio, { k[0], sine (d), d.constant (0.0f) }, 1);
          },
          "(MulAdd) runs at audio rate but its input 0 does not run at audio rate" },
        { "an audio-rate Sum3 whose audio input is not its first",
          [] (W& d)
          {
              const auto k = d.addControls ({ { "x", 0.0f } });
              // Sum3's input 0 must be audio at audio rate; a constant there is refused even with
              // a sine after it.
              d.addUnit ("Sum3", W::audio, { d.constant (1.0f), sine (d), k[0] }, 1);
          },
          "(Sum3) runs at audio rate but its input 0 does not run at audio rate" },
        { "a control-rate OffsetOut, which the front end never makes and whose calculation reads its inputs as "
          "audio blocks (found by fuzzing: a control wire read 64 samples long)",
          [] (W& d)
          {
              const auto k = d.addControls ({ { "x", 0.0f } });
              // OffsetOut is not listed at control rate, whatever its inputs.
              d.addUnit ("OffsetOut", W::control, { d.constant (0.0f), k[0] }, 0);
          },
          "(OffsetOut) does not run at control rate" },
        { "a Demand with fewer outputs than demand inputs (found by fuzzing: its calculation writes a value per "
          "input into an array of one per output)",
          [] (W& d)
          {
              // One demand unit fed three times, giving three demand inputs.
              const auto seq =
                  out (d.addUnit ("Dseq", W::demand, { d.constant (1.0f), d.constant (60.0f), d.constant (64.0f) }, 1));
              // Three demand inputs need at least three outputs; one is given.
              d.addUnit ("Demand", W::audio, { sine (d), d.constant (0.0f), seq, seq, seq }, 1);
          },
          "(Demand) has 1 outputs for 3 demand inputs" },
        { "an audio-rate Sum4 whose inputs do not come in falling rate (found by fuzzing: its constructor has no "
          "calc function for them)",
          [] (W& d)
          {
              const auto k = d.addControls ({ { "x", 0.0f } });
              // The rates run audio, constant, control, audio. Input 2 is the first to rise above
              // the one before it, so the reason names input 2 rather than input 3.
              d.addUnit ("Sum4", W::audio, { sine (d), d.constant (1.0f), k[0], sine (d) }, 1);
          },
          "(Sum4) runs at audio rate with its input 2 at a higher rate than the one before it" },
        { "an audio-rate Sum3 with a control input after a constant",
          [] (W& d)
          {
              const auto k = d.addControls ({ { "x", 0.0f } });
              // Audio, then a constant, then a control: input 2 rises above input 1.
              d.addUnit ("Sum3", W::audio, { sine (d), d.constant (1.0f), k[0] }, 1);
          },
          "(Sum3) runs at audio rate with its input 2 at a higher rate than the one before it" },
        { "a T2K, which reads a block of its input at control rate, fed a control-rate signal",
          [] (W& d)
          {
              const auto k = d.addControls ({ { "x", 0.0f } });
              // T2K's input 0 must be audio even at control rate; a control is refused.
              d.addUnit ("T2K", W::control, { k[0] }, 1);
          },
          "(T2K) runs at control rate but its input 0 does not run at audio rate" },
    };

    // Walks every unit the running server registered and checks that each has an entry in the
    // wiring table, so a unit added to the server without one fails here.
    TEST (UnitWiring, EveryUnitTheServerRegistersHasOne)
    {
        SindralAudioProcessor processor;
        processor.enableAllBuses();
        // Starting to play is what brings the server's world up and fills gUnitDefLib; before that
        // both pointers may still be null.
        processor.prepareToPlay (48000.0, 512);
        ASSERT_NE (processor.getWorld(), nullptr);
        ASSERT_NE (gUnitDefLib, nullptr);

        int units = 0;

        // The table is walked by slot and empty slots are skipped, so only registered definitions
        // are counted.
        for (int i = 0; i < gUnitDefLib->TableSize(); ++i)
        {
            if (const UnitDef* def = gUnitDefLib->AtIndex (i))
            {
                // The definition's stored name is reinterpreted as a C string and copied, so it
                // can be looked up and printed on failure.
                const std::string name (reinterpret_cast<const char*> (def->mUnitDefName));
                EXPECT_NE (UnitWirings::find (name), nullptr) << name;
                ++units;
            }
        }

        // A lower bound on the count, so a walk that found almost nothing does not pass quietly.
        EXPECT_GT (units, 300);
        processor.releaseResources();
    }

    TEST (UnitWiring, ClassLibraryEntriesMatchTheFrontEnd)
    {
        // The trailing fields default to no audio mask, an unbounded audio start and no every-rate
        // flag. Entries giving only seven values therefore expect none of those rules.
        struct Expected
        {
            const char* name;
            uint8_t rates;
            int32_t minInputs, maxInputs, minOutputs, maxOutputs, audioInputs;
            uint32_t audioInputMask = 0;
            int32_t audioInputsFrom = UnitWiring::unbounded;
            bool audioAtEveryRate = false;
        };

        // Stands for "no limit", both as a maximum count and as "no audio start".
        constexpr auto any = UnitWiring::unbounded;
        // Worked examples: BufWr accepts 3 or more inputs and exactly one output, with mask 0x2
        // (input 1) and audio from input 3. T2K sets mask 0x1 and audioAtEveryRate, so input 0
        // must be audio even though it runs only at control rate.
        const Expected cases[] = {
            { "SinOsc", UnitWirings::control | UnitWirings::audio, 2, 2, 1, 1, 0 },
            { "NRand", UnitWirings::scalar, 3, 3, 1, 1, 0 },
            { "Pan2", UnitWirings::control | UnitWirings::audio, 3, 3, 2, 2, 1 },
            { "In", UnitWirings::control | UnitWirings::audio, 1, 1, 1, any, 0 },
            { "EnvGen", UnitWirings::control | UnitWirings::audio, 12, any, 1, 1, 0 },
            { "DiskIn", UnitWirings::audio, 2, 2, 1, any, 0 },
            { "FreeVerb2", UnitWirings::audio, 5, 5, 2, 2, 2 },
            { "LPF", UnitWirings::control | UnitWirings::audio, 2, 2, 1, 1, 1 },
            { "Dseq", UnitWirings::demand, 1, any, 1, 1, 0 },
            { "Pitch", UnitWirings::control, 11, 11, 2, 2, 0 },
            // The signal inputs checkInputs wants at audio rate: those after the fixed arguments,
            // single ones, and one wanted whatever the unit's rate.
            { "Out", UnitWirings::control | UnitWirings::audio, 1, any, 0, 0, 0, 0, 1 },
            { "ReplaceOut", UnitWirings::control | UnitWirings::audio, 1, any, 0, 0, 0, 0, 1 },
            { "XOut", UnitWirings::control | UnitWirings::audio, 2, any, 0, 0, 0, 0, 2 },
            { "LocalOut", UnitWirings::control | UnitWirings::audio, 0, any, 0, 0, 0, 0, 0 },
            { "BufWr", UnitWirings::control | UnitWirings::audio, 3, any, 1, 1, 0, 0x2, 3 },
            { "BufRd", UnitWirings::control | UnitWirings::audio, 4, 4, 1, any, 0, 0x2 },
            { "T2K", UnitWirings::control, 1, 1, 1, 1, 0, 0x1, any, true },
        };

        for (const auto& c : cases)
        {
            // Attaches the unit name to every failing expectation in this pass.
            SCOPED_TRACE (c.name);
            const auto* w = UnitWirings::find (c.name);
            // ASSERT stops this test at a missing entry, because the lines after it dereference w.
            ASSERT_NE (w, nullptr);
            EXPECT_EQ (w->rates, c.rates);
            EXPECT_EQ (w->minInputs, c.minInputs);
            EXPECT_EQ (w->maxInputs, c.maxInputs);
            EXPECT_EQ (w->minOutputs, c.minOutputs);
            EXPECT_EQ (w->maxOutputs, c.maxOutputs);
            EXPECT_EQ (w->audioInputs, c.audioInputs);
            EXPECT_EQ (w->audioInputMask, c.audioInputMask);
            EXPECT_EQ (w->audioInputsFrom, c.audioInputsFrom);
            EXPECT_EQ (w->audioAtEveryRate, c.audioAtEveryRate);
        }

        // An unknown name gives null rather than a default entry.
        EXPECT_EQ (UnitWirings::find ("NoSuchUnit"), nullptr);
    }

    // Each front-end case and each shared test patch must pass with no problem text.
    TEST (SynthDefChecker, DefinitionsTheFrontEndMakesPass)
    {
        for (const auto& c : frontEndCases)
        {
            SCOPED_TRACE (c.description);
            // A fresh writer per case, so units from one case never reach another.
            W def ("frontEnd");
            c.build (def);
            EXPECT_EQ (problemOf (def.build()), "");
        }

        // The shared patches are checked too; the patch name is printed when one fails.
        for (const auto& def :
             { TestPatches::sine(), TestPatches::sawFilter(), TestPatches::gatedSine(), TestPatches::sweptSaw() })
            EXPECT_EQ (problemOf (def.build()), "") << def.getName();
    }

    // Each miswired definition must be refused, and its text must contain the case's reason.
    TEST (SynthDefChecker, MiswiredUnitsAreRefusedWithTheirReason)
    {
        for (const auto& c : miswiredCases)
        {
            SCOPED_TRACE (c.description);
            W def ("miswired");
            c.build (def);
            const auto problem = problemOf (def.build());
            // The full problem text is printed on failure, so a wrong or empty reason can be seen.
            EXPECT_TRUE (problem.contains (c.reason)) << problem;
        }
    }

    // Writes one file holding five more definitions than the server has room for. Loading it must
    // still succeed, fill the table, and print a notice.
    TEST (SynthDefLoading, AFileWithMoreDefinitionsThanTheServerHoldsDefinesWhatFits)
    {
        SindralAudioProcessor processor;
        processor.enableAllBuses();
        processor.prepareToPlay (48000.0, 512);
        World* world = processor.getWorld();
        ASSERT_NE (world, nullptr);

        auto* table = world->hw->mGraphDefLib;
        // The free slots left after the processor's own definitions are loaded.
        const int room = table->MaxItems() - table->NumItems();
        std::vector<W> defs;

        // Each definition gets a distinct name, so none replaces another and all of them compete
        // for the free slots.
        for (int i = 0; i < room + 5; ++i)
            defs.push_back (TestPatches::sine ("many" + std::to_string (i)));

        // All definitions go into one file, so the overflow happens in a single load.
        const auto file = W::buildFile (defs);
        // Standard output is captured to find the notice that the definition table is full.
        testing::internal::CaptureStdout();
        // The load still reports success, even though some definitions did not fit.
        EXPECT_TRUE (defineSynthDefs (world, juce::MemoryBlock (file.data(), file.size())));
        const auto printed = testing::internal::GetCapturedStdout();

        // The table ends exactly full: what fitted was defined, and the rest was dropped.
        EXPECT_EQ (table->NumItems(), table->MaxItems());
        EXPECT_NE (printed.find ("the server holds no more than"), std::string::npos) << printed;

        // A definition that replaces one already there still fits.
        const auto again = TestPatches::sine ("many0").build();
        EXPECT_TRUE (defineSynthDefs (world, juce::MemoryBlock (again.data(), again.size())));
        // The count stays at the maximum, so the redefinition took its existing slot rather than a
        // new one.
        EXPECT_EQ (table->NumItems(), table->MaxItems());
        processor.releaseResources();
    }

} // namespace unitWiringTest
