#pragma once

// Renders one synth definition through keldra_render and hands back the WAV's channels,
// for the end-to-end tests of the Kel effect units; and the building blocks their
// definitions share (signal sources, arithmetic on wires).

#include "RenderTestSupport.h"
#include "support/SynthDefWriter.h"

#include <complex>
#include <string>
#include <vector>

namespace rendertest
{
/** One rendered job: whether it ran cleanly, what it printed and the WAV's two channels. */
struct KelRender
{
    bool ok = false;
    std::string failure; // why ok is false: exit code and output, or a missing WAV
    std::string resultLine;
    std::vector<std::vector<float>> channels;
};

/** Renders @p frames frames of a state playing @p definition at @p sampleRate in host
    blocks of @p block samples. ok also requires that keldra_render replaced no non-finite
    sample.
*/
KelRender renderKelDefinition (const SynthDefWriter& definition, double sampleRate, int frames, int block = 512);

/** Wires made in a definition: constants, arithmetic and the server's own sources. */
class KelPatch
{
public:
    explicit KelPatch (const std::string& name) : def (name) {}

    using Wire = SynthDefWriter::Input;

    Wire constant (float v) { return def.constant (v); }
    Wire sine (float hz)
    {
        return out (def.addUnit ("SinOsc", SynthDefWriter::audio, {constant (hz), constant (0.0f)}, 1));
    }
    Wire multiply (Wire a, Wire b) { return binary (a, b, SynthDefWriter::multiply); }
    Wire add (Wire a, Wire b) { return binary (a, b, SynthDefWriter::add); }
    // 1 from phase 0 for a share @p width of each period, else 0, starting at @p phase.
    Wire pulse (float hz, float phase, float width)
    {
        return out (
            def.addUnit ("LFPulse", SynthDefWriter::audio, {constant (hz), constant (phase), constant (width)}, 1));
    }
    // A one-sample impulse at the first sample and then at @p hz (0: only the first).
    Wire impulse (float hz)
    {
        return out (def.addUnit ("Impulse", SynthDefWriter::audio, {constant (hz), constant (0.0f)}, 1));
    }
    // Exponential decay of each impulse of @p in to 1/1000 in @p seconds.
    Wire decay (Wire in, float seconds)
    {
        return out (def.addUnit ("Decay", SynthDefWriter::audio, {in, constant (seconds)}, 1));
    }
    // The natural logarithm: NaN for negative and -inf for zero samples.
    Wire log (Wire in)
    {
        constexpr int16_t logOperator = 25;
        return out (def.addUnit ("UnaryOpUGen", SynthDefWriter::audio, {in}, 1, logOperator));
    }

    /** Adds a unit of @p numOutputs outputs; returns its output wires. */
    std::vector<Wire> unit (const std::string& name, const std::vector<Wire>& inputs, int numOutputs);

    /** Writes @p left and @p right to the output buses 0 and 1. */
    void play (Wire left, Wire right) { def.addUnit ("Out", SynthDefWriter::audio, {constant (0.0f), left, right}, 0); }

    SynthDefWriter def;

private:
    static Wire out (int unit) { return SynthDefWriter::output (unit); }
    Wire binary (Wire a, Wire b, SynthDefWriter::BinaryOperator op)
    {
        return out (def.addUnit ("BinaryOpUGen", SynthDefWriter::audio, {a, b}, 1, op));
    }
};

/** Goertzel's power of the @p hz component of the whole of @p x (no window). */
double goertzelPower (const std::vector<float>& x, double hz, double sampleRate);

/** The frequency in [from, to], searched in steps of @p step, where goertzelPower is
    largest.
*/
double strongestFrequency (const std::vector<float>& x, double from, double to, double step, double sampleRate);

/** Amplitude of the @p hz component of @p x over [from, from + length), by a plain DFT
    (exact for a whole number of cycles).
*/
double amplitudeAt (const std::vector<float>& x, double hz, double sampleRate, size_t from, size_t length);

/** X(f) of the whole of @p x by a plain DFT: for a response that has died out within x,
    the response's transfer function at f.
*/
std::complex<double> spectrumAt (const std::vector<float>& x, double hz, double sampleRate);

/** |X(f)| of the whole of @p x under a Hann window. */
double windowedMagnitude (const std::vector<float>& x, double hz, double sampleRate);

/** The frequency in [lo, hi] where windowedMagnitude is largest, to within (hi - lo) / 2000. */
double peakFrequency (const std::vector<float>& x, double lo, double hi, double sampleRate);
} // namespace rendertest
