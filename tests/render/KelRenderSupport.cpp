#include "KelRenderSupport.h"

#include "support/StateBuilder.h"

#include <cmath>

namespace rendertest
{
KelRender renderKelDefinition (const SynthDefWriter& definition, double sampleRate, int frames)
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
    workspace.write ("job.json", R"({"rate": )" + std::to_string ((int) sampleRate) + R"(, "block": 512, "frames": )" +
                                     std::to_string (frames) + R"(, "state": "kel.state", "out": "kel.wav"})");
    const auto result = workspace.render ("job.json");
    r.resultLine = resultLine (result.standardOutput);
    if (result.exitCode != 0 || r.resultLine.find (R"("non_finite": 0,)") == std::string::npos)
    {
        r.failure =
            "exit code " + std::to_string (result.exitCode) + ": " + result.standardOutput + result.standardError;
        return r;
    }
    auto wav = readWav (workspace.path ("kel.wav"));
    if (!wav.valid || wav.channels.size() != 2 || wav.sampleRate != sampleRate ||
        (int) wav.channels[0].size() != frames)
    {
        r.failure = "the WAV file is not the stereo file of the job";
        return r;
    }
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

double amplitudeAt (const std::vector<float>& x, double hz, double sampleRate, size_t from, size_t length)
{
    double re = 0.0, im = 0.0;
    const double w = 2.0 * M_PI * hz / sampleRate;
    for (size_t n = 0; n < length; ++n)
    {
        re += x[from + n] * std::cos (w * (double) n);
        im -= x[from + n] * std::sin (w * (double) n);
    }
    return 2.0 * std::hypot (re, im) / (double) length;
}
} // namespace rendertest
