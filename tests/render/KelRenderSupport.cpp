/*
 * Renders a synth definition by writing a state blob and a JSON job into a scratch workspace,
 * running the render there and reading back the stereo WAV; the other functions measure one
 * frequency of a rendered channel. goertzelPower, amplitudeAt, spectrumAt and windowedMagnitude
 * each evaluate a single DFT bin, and strongestFrequency and peakFrequency scan a range of such
 * bins for the largest.
 */
#include "KelRenderSupport.h"

#include "support/StateBuilder.h"

#include <cmath>

namespace rendertest
{
KelRender renderKelDefinition (const SynthDefWriter& definition, double sampleRate, int frames, int block)
{
    KelRender r;
    Workspace workspace;
    StateBuilder state;
    state.addSynth (1001, definition);
    if (!state.writeBlob (workspace.path ("kel.state")))
    {
        r.failure = "cannot write the state";
        return r;
    }
    // The rate is cast to int for the job, so 44100.0 is written as 44100; the WAV's rate is later
    // compared with the double.
    workspace.write ("job.json", R"({"rate": )" + std::to_string ((int) sampleRate) + R"(, "block": )" +
                                     std::to_string (block) + R"(, "frames": )" +
                                     std::to_string (frames) + R"(, "state": "kel.state", "out": "kel.wav"})");
    const auto result = workspace.render ("job.json");
    r.resultLine = resultLine (result.standardOutput);
    // A clean exit alone does not pass: the result line must also contain a zero non_finite count,
    // so a missing field fails too.
    if (result.exitCode != 0 || r.resultLine.find (R"("non_finite": 0,)") == std::string::npos)
    {
        r.failure =
            "exit code " + std::to_string (result.exitCode) + ": " + result.standardOutput + result.standardError;
        return r;
    }
    auto wav = readWav (workspace.path ("kel.wav"));
    // The short-circuit on the channel count makes the channels[0] access safe; only channel 0's
    // length is checked against frames.
    if (!wav.valid || wav.channels.size() != 2 || wav.sampleRate != sampleRate ||
        (int) wav.channels[0].size() != frames)
    {
        r.failure = "the WAV file is not the stereo file of the job";
        return r;
    }
    // Channels are filled only after every check, so a failed render returns them empty.
    r.channels = std::move (wav.channels);
    r.ok = true;
    return r;
}

std::vector<KelPatch::Wire> KelPatch::unit (const std::string& name, const std::vector<Wire>& inputs, int numOutputs)
{
    const int u = def.addUnit (name, SynthDefWriter::audio, inputs, numOutputs);
    std::vector<Wire> outputs;
    for (int k = 0; k < numOutputs; ++k)
        outputs.push_back (SynthDefWriter::output (u, k));
    return outputs;
}

double goertzelPower (const std::vector<float>& x, double hz, double sampleRate)
{
    // For hz = 12000 at 48000 Hz, w is pi/2 and the coefficient is 0.
    const double coefficient = 2.0 * std::cos (2.0 * M_PI * hz / sampleRate);
    double s1 = 0.0, s2 = 0.0;
    for (const float v : x)
    {
        const double s0 = v + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // The squared magnitude of the bin, taken from the last two states; without a window, a
    // non-whole number of cycles leaks into it.
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

double strongestFrequency (const std::vector<float>& x, double from, double to, double step, double sampleRate)
{
    // bestPower starts below any power, so the first frequency always wins; if from exceeds to,
    // from is returned.
    double best = from, bestPower = -1.0;
    for (double f = from; f <= to; f += step)
    {
        const double power = goertzelPower (x, f, sampleRate);
        if (power > bestPower)
        {
            bestPower = power;
            best = f;
        }
    }
    return best;
}

double amplitudeAt (const std::vector<float>& x, double hz, double sampleRate, size_t from, size_t length)
{
    double re = 0.0, im = 0.0;
    const double w = 2.0 * M_PI * hz / sampleRate;
    for (size_t n = 0; n < length; ++n)
    {
        re += x[from + n] * std::cos (w * (double) n);
        im -= x[from + n] * std::sin (w * (double) n);
    }
    // The factor 2 / length makes a sine of amplitude A over whole cycles give A.
    return 2.0 * std::hypot (re, im) / (double) length;
}
std::complex<double> spectrumAt (const std::vector<float>& x, double hz, double sampleRate)
{
    std::complex<double> sum = 0.0;
    const double w = 2.0 * M_PI * hz / sampleRate;
    for (size_t n = 0; n < x.size(); ++n)
        sum += (double) x[n] * std::polar (1.0, -w * (double) n);
    return sum;
}

double windowedMagnitude (const std::vector<float>& x, double hz, double sampleRate)
{
    // Goertzel's recursion over the windowed samples.
    const double w = 2.0 * M_PI * hz / sampleRate, coeff = 2.0 * std::cos (w);
    const double length = (double) x.size();
    double s1 = 0.0, s2 = 0.0;
    for (size_t n = 0; n < x.size(); ++n)
    {
        // A periodic Hann window, dividing by length rather than length - 1.
        const double window = 0.5 - 0.5 * std::cos (2.0 * M_PI * (double) n / length);
        const double s0 = window * x[n] + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // Clamping at zero keeps rounding from passing a tiny negative value to sqrt.
    return std::sqrt (std::max (0.0, s1 * s1 + s2 * s2 - coeff * s1 * s2));
}

double peakFrequency (const std::vector<float>& x, double lo, double hi, double sampleRate)
{
    auto search = [&] (double from, double to, int steps)
    {
        double best = from, bestMagnitude = -1.0;
        for (int i = 0; i <= steps; ++i)
        {
            const double f = from + (to - from) * i / steps;
            const double m = windowedMagnitude (x, f, sampleRate);
            if (m > bestMagnitude)
            {
                bestMagnitude = m;
                best = f;
            }
        }
        return best;
    };
    // 50 coarse steps, then 80 fine steps over plus or minus one coarse step; for lo 1000 and hi
    // 1100, the coarse step is 2 Hz and the fine step 0.05 Hz.
    const double step = (hi - lo) / 50.0;
    const double coarse = search (lo, hi, 50);
    return search (std::max (lo, coarse - step), std::min (hi, coarse + step), 80);
}
} // namespace rendertest
