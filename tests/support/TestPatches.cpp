/*
 * Builds the shared synth definitions from SynthDefWriter calls. A unit names its inputs as
 * constants or as outputs of units added earlier, so each patch adds its controls first
 * (addControls returns the inputs later units read), then its signal chain, then Out. Three
 * helpers cover the repeated parts: a two-channel Out at bus 0, a BinaryOpUGen product at a chosen
 * rate, and an EnvGen ADSR. Each patch returns its writer by value, for the caller to build or
 * write.
 */
#include "TestPatches.h"

namespace
{
    using W = SynthDefWriter;

    // Out's first input is the bus, here constant 0. Passing the signal twice makes Out write two
    // channels, so buses 0 and 1 carry the same signal.
    void outStereo (W& def, W::Input signal)
    {
        def.addUnit ("Out", W::audio, { def.constant (0.0f), signal, signal }, 0);
    }

    // The rate is passed through, so a product of control-rate signals such as envelope times amp
    // stays at control rate, while a product with an oscillator runs at audio rate.
    W::Input multiply (W& def, W::Rate rate, W::Input a, W::Input b)
    {
        return W::output (def.addUnit ("BinaryOpUGen", rate, { a, b }, 1, W::multiply));
    }

    // EnvGen.kr(Env.adsr(attack, decay, sustain, release), gate, doneAction: doneAction):
    // curve -4 on every segment.
    W::Input adsr (W& def, W::Input gate, float attack, float decay, float sustain, float release,
                   float doneAction = 0.0f)
    {
        // The inputs follow EnvGen's layout. First come gate, level scale 1, level bias 0, time
        // scale 1 and doneAction. Then the envelope: start level 0, 3 segments, release node 2
        // (the sustain level holds while the gate is open) and no loop node (-99). Then each
        // segment gives its target level, time, shape 5 (curve) and curve -4: attack to 1, decay
        // to sustain, release to 0.
        const float curveShape = 5.0f, curve = -4.0f, noNode = -99.0f;
        // Equal values share one constant, so the repeated 0, 1, 5 and -4 each take a single entry
        // in the constant table.
        const auto c = [&def] (float v) { return def.constant (v); };
        return W::output (def.addUnit (
            "EnvGen", W::control,
            { gate,      c (1.0f),       c (0.0f),  c (1.0f),   c (doneAction), c (0.0f),       c (3.0f),
              c (2.0f),  c (noNode),     c (1.0f),  c (attack), c (curveShape), c (curve),      c (sustain),
              c (decay), c (curveShape), c (curve), c (0.0f),   c (release),    c (curveShape), c (curve) },
            1));
    }
} // namespace

SynthDefWriter TestPatches::sine (const std::string& name)
{
    W def (name);
    // addControls returns one input per control in the order given: controls[0] is freq and
    // controls[1] is amp.
    const auto controls = def.addControls ({ { "freq", 440.0f }, { "amp", 0.2f } });
    const auto osc = W::output (def.addUnit ("SinOsc", W::audio, { controls[0], def.constant (0.0f) }, 1));
    outStereo (def, multiply (def, W::audio, osc, controls[1]));
    return def;
}

SynthDefWriter TestPatches::level (const std::string& name)
{
    W def (name);
    const auto controls = def.addControls ({ { "level", 0.5f } });
    // SinOsc at 0 Hz with phase pi/2 stays at cos 0, a steady 1, so the output is the level
    // control itself.
    const int osc = def.addUnit ("SinOsc", W::audio, { def.constant (0.0f), def.constant (1.5707964f) }, 1);
    const int scaled = def.addUnit ("BinaryOpUGen", W::audio, { W::output (osc), controls[0] }, 1, W::multiply);
    def.addUnit ("Out", W::audio, { def.constant (0.0f), W::output (scaled) }, 0);
    return def;
}

SynthDefWriter TestPatches::sawFilter (const std::string& name)
{
    W def (name);
    const auto controls =
        def.addControls ({ { "freq", 110.0f }, { "cutoff", 1200.0f }, { "rq", 0.3f }, { "amp", 0.2f } });
    const auto saw = W::output (def.addUnit ("Saw", W::audio, { controls[0] }, 1));
    const auto filtered = W::output (def.addUnit ("RLPF", W::audio, { saw, controls[1], controls[2] }, 1));
    outStereo (def, multiply (def, W::audio, filtered, controls[3]));
    return def;
}

SynthDefWriter TestPatches::gatedSine (const std::string& name)
{
    W def (name);
    const auto controls = def.addControls ({ { "freq", 330.0f }, { "amp", 0.3f }, { "gate", 0.0f } });
    const auto osc = W::output (def.addUnit ("SinOsc", W::audio, { controls[0], def.constant (0.0f) }, 1));
    // gate defaults to 0, so the envelope stays at 0 until a command opens the gate. doneAction is
    // left at 0, so closing the gate only silences the synth.
    const auto env = adsr (def, controls[2], 0.01f, 0.1f, 0.5f, 0.2f);
    const auto level = multiply (def, W::control, env, controls[1]);
    outStereo (def, multiply (def, W::audio, osc, level));
    return def;
}

SynthDefWriter TestPatches::sineVoice (const std::string& name)
{
    W def (name);
    const auto controls =
        def.addControls ({ { "freq", 440.0f }, { "amp", 0.5f }, { "level", 0.3f }, { "gate", 1.0f } });
    const auto osc = W::output (def.addUnit ("SinOsc", W::audio, { controls[0], def.constant (0.0f) }, 1));
    const auto freeWhenDone = 2.0f;
    const auto env = adsr (def, controls[3], 0.01f, 0.1f, 0.7f, 0.3f, freeWhenDone);
    // The level is env * amp * level, built from two control-rate products before the one
    // audio-rate product. doneAction 2 frees the synth once the release ends.
    const auto level = multiply (def, W::control, multiply (def, W::control, env, controls[1]), controls[2]);
    outStereo (def, multiply (def, W::audio, osc, level));
    return def;
}

SynthDefWriter TestPatches::argumentOrderVoice (const std::string& name)
{
    W def (name);
    // Each addControls call adds one control unit of the given rate. t_trig's returned input is
    // dropped because no unit reads it; it exists only as a control.
    const auto phase = def.addControls ({ { "i_phase", 0.25f } }, W::scalar)[0];
    def.addControls ({ { "t_trig", 0.0f } }, W::demand);
    const auto in = def.addControls ({ { "a_in", 0.0f } }, W::audio)[0];
    const auto controls = def.addControls ({ { "out", 0.0f }, { "freq", 440.0f }, { "gate", 1.0f } });
    // This must follow every addControls call, since each name has to belong to a control already
    // added.
    def.writeControlNamesInOrder ({ "out", "freq", "gate", "t_trig", "i_phase", "a_in" });

    const auto osc = W::output (def.addUnit ("SinOsc", W::audio, { controls[1], phase }, 1));
    const auto freeWhenDone = 2.0f;
    const auto env = adsr (def, controls[2], 0.01f, 0.1f, 0.7f, 0.05f, freeWhenDone);
    const auto level = multiply (def, W::control, env, def.constant (0.2f));
    // The product osc * level is summed with the audio-rate a_in control using the add operator.
    const auto mixed =
        W::output (def.addUnit ("BinaryOpUGen", W::audio, { multiply (def, W::audio, osc, level), in }, 1, W::add));
    // The bus comes from the out control, not from a constant, and the mix goes to two channels
    // starting there.
    def.addUnit ("Out", W::audio, { controls[0], mixed, mixed }, 0);
    return def;
}

SynthDefWriter TestPatches::sweptSaw (const std::string& name)
{
    W def (name);
    const auto controls = def.addControls ({ { "freq", 110.0f },
                                             { "sweepFrom", 300.0f },
                                             { "sweepTo", 4000.0f },
                                             { "sweepTime", 3.0f },
                                             { "rq", 0.2f },
                                             { "amp", 0.3f },
                                             { "gate", 0.0f } });
    const auto saw = W::output (def.addUnit ("Saw", W::audio, { controls[0] }, 1));
    // XLine's fourth input is its doneAction; it is 0 here, so the synth stays after the sweep
    // ends.
    const auto sweep = W::output (
        def.addUnit ("XLine", W::control, { controls[1], controls[2], controls[3], def.constant (0.0f) }, 1));
    const auto filtered = W::output (def.addUnit ("RLPF", W::audio, { saw, sweep, controls[4] }, 1));
    const auto env = adsr (def, controls[6], 0.01f, 0.3f, 0.6f, 1.0f);
    const auto level = multiply (def, W::control, env, controls[5]);
    outStereo (def, multiply (def, W::audio, filtered, level));
    return def;
}

SynthDefWriter TestPatches::passThrough()
{
    W def ("through");
    // A single-channel In feeds a single-channel Out at bus 0; the definition has no controls.
    const int in = def.addUnit ("In", W::audio, { def.constant (8.0f) }, 1);
    def.addUnit ("Out", W::audio, { def.constant (0.0f), W::output (in) }, 0);
    return def;
}

SynthDefWriter TestPatches::gatedOne()
{
    W def ("gatedOne");
    // No unit reads freq; it is there only so a voice's key has a control to set. The output is 1
    // times the gate, on bus 1.
    const auto controls = def.addControls ({ { "freq", 440.0f }, { "gate", 1.0f } });
    const int osc = def.addUnit ("SinOsc", W::audio, { def.constant (0.0f), def.constant (1.5707964f) }, 1);
    const int gated = def.addUnit ("BinaryOpUGen", W::audio, { W::output (osc), controls[1] }, 1, W::multiply);
    def.addUnit ("Out", W::audio, { def.constant (1.0f), W::output (gated) }, 0);
    return def;
}

SynthDefWriter TestPatches::sineWithCutoff (const std::string& name, float cutoffDefault)
{
    SynthDefWriter def (name);
    // cutoff is the fourth control, so its caller-given default can differ between two definitions
    // of the same name.
    const auto controls =
        def.addControls ({ { "freq", 440.0f }, { "amp", 0.1f }, { "bus", 0.0f }, { "cutoff", cutoffDefault } });
    const int sine = def.addUnit ("SinOsc", SynthDefWriter::audio, { controls[0], def.constant (0.0f) }, 1);
    const int filtered = def.addUnit ("LPF", SynthDefWriter::audio, { SynthDefWriter::output (sine), controls[3] }, 1);
    const int scaled = def.addUnit ("BinaryOpUGen", SynthDefWriter::audio,
                                    { SynthDefWriter::output (filtered), controls[1] }, 1, SynthDefWriter::multiply);
    def.addUnit ("Out", SynthDefWriter::audio, { controls[2], SynthDefWriter::output (scaled) }, 0);
    return def;
}
