#pragma once

#include "SynthDefWriter.h"

/** Synth definitions made of the server's standard units, shared by the render tests,
    the bundled examples and the render benchmark. Each writes the same signal to outputs
    0 and 1, unless it says otherwise.
*/
namespace TestPatches
{
    /** "sine": SinOsc.ar(freq) * amp; controls freq 440, amp 0.2. */
    SynthDefWriter sine (const std::string& name = "sine");

    /** "level": Out.ar(0, SinOsc.ar(0, pi / 2) * level), a constant 1 scaled by its one
        control (level 0.5), which commands and a mapped bus can reach; output 0 only.
    */
    SynthDefWriter level (const std::string& name = "level");

    /** "sawFilter": RLPF.ar(Saw.ar(freq), cutoff, rq) * amp; controls freq 110,
        cutoff 1200, rq 0.3, amp 0.2.
    */
    SynthDefWriter sawFilter (const std::string& name = "sawFilter");

    /** "gatedSine": SinOsc.ar(freq) * EnvGen.kr(Env.adsr(0.01, 0.1, 0.5, 0.2), gate) * amp;
        controls freq 330, amp 0.3, gate 0.
    */
    SynthDefWriter gatedSine (const std::string& name = "gatedSine");

    /** "sineVoice", a voice of the bundled examples: SinOsc.ar(freq) *
        EnvGen.kr(Env.adsr(0.01, 0.1, 0.7, 0.3), gate, doneAction: 2) * amp * level; controls
        freq 440, amp 0.5, level 0.3, gate 1 (a voice starts open and frees itself after its
        release).
    */
    SynthDefWriter sineVoice (const std::string& name = "sineVoice");

    /** "nm" as the front end writes SynthDef(\nm, {|out=0, freq=440, gate=1, t_trig=0,
        i_phase=0.25, a_in=0| ...}): Out.ar(out, SinOsc.ar(freq, i_phase) * EnvGen.kr(
        Env.adsr(0.01, 0.1, 0.7, 0.05), gate, doneAction: 2) * 0.2 + a_in). The controls are
        numbered by rate (i_phase 0, t_trig 1, a_in 2, out 3, freq 4, gate 5) while the names
        are written in argument order (out, freq, gate, t_trig, i_phase, a_in).
    */
    SynthDefWriter argumentOrderVoice (const std::string& name = "nm");

    /** "sweptSaw", the bundled example: Saw.ar(freq) through RLPF.ar with its cutoff
        swept by XLine.kr(sweepFrom, sweepTo, sweepTime), shaped by
        EnvGen.kr(Env.adsr(0.01, 0.3, 0.6, 1.0), gate) and amp; controls freq 110,
        sweepFrom 300, sweepTo 4000, sweepTime 3, rq 0.2, amp 0.3, gate 0.
    */
    SynthDefWriter sweptSaw (const std::string& name = "sweptSaw");

    /** "through": Out.ar(0, In.ar(8)), input 0 to output 0, one server block late. */
    SynthDefWriter passThrough();

    /** "gatedOne": Out.ar(1, SinOsc.ar(0, pi / 2) * gate), 1 on output 1 while the gate is
        open and 0 once it closes; controls freq 440 (a voice's key sets it), gate 1.
    */
    SynthDefWriter gatedOne();

    /** "sine" with a fourth control: Out.ar(bus, LPF.ar(SinOsc.ar(freq), cutoff) * amp);
        controls freq 440, amp 0.1, bus 0, cutoff 1000 (a reload shows in the synth's controls).
    */
    SynthDefWriter sineWithCutoff (const std::string& name = "sine", float cutoffDefault = 1000.0f);
} // namespace TestPatches
