/*
 * Builds and drives test synths that wrap one effect unit between an In and an Out, then measures
 * what comes out. effectDefinition sets the graph, runWithInput pushes signals through the server
 * one block at a time and gathers the output channels, and the remaining helpers read those
 * channels. They find the first sample above a level, a frequency from upward zero crossings, or a
 * decay rate in dB per second. Both decay measures reduce their level readings to one
 * least-squares slope.
 */
#include "KelEffectTestSupport.h"

#include <cmath>

namespace kelunittest
{
    // The definition has one control per unit input, named in0 and up, plus a last control "out".
    // The In unit reads numSignals audio channels from firstInputBus, and Out writes the unit's
    // numOutputs channels to the bus that "out" names.
    SynthDefWriter effectDefinition (const std::string& unitName, int numInputs, int numSignals, int numOutputs,
                                     const std::string& definitionName)
    {
        SynthDefWriter def (definitionName);
        std::vector<std::pair<std::string, float>> controls;
        for (int k = 0; k < numInputs; ++k)
            controls.push_back ({ "in" + std::to_string (k), 0.0f });
        controls.push_back ({ "out", 0.0f });
        const auto inputs = def.addControls (controls);

        const int in = def.addUnit ("In", SynthDefWriter::audio, { def.constant ((float) firstInputBus) }, numSignals);
        std::vector<SynthDefWriter::Input> unitInputs;
        for (int k = 0; k < numInputs; ++k)
            unitInputs.push_back (k < numSignals ? SynthDefWriter::output (in, k) : inputs[(size_t) k]);
        const int unit = def.addUnit (unitName, SynthDefWriter::audio, unitInputs, numOutputs);

        // The control "out" was pushed last, so inputs.back() is the bus index, which Out takes as
        // its first input.
        std::vector<SynthDefWriter::Input> outInputs{ inputs.back() };
        for (int k = 0; k < numOutputs; ++k)
            outInputs.push_back (SynthDefWriter::output (unit, k));
        def.addUnit ("Out", SynthDefWriter::audio, outInputs, 0);
        return def;
    }

    Channels runWithInput (UnitServer& server, const Channels& input, int blocks, int numChannels)
    {
        Channels channels ((size_t) numChannels);
        for (int block = 0; block < blocks; ++block)
        {
            // The lock is held for the whole block, covering the staging, the run and the reading
            // of outputs.
            const juce::ScopedLock lock (server.processor.getServerLock());
            auto& staging = server.processor.getServerBlockStager().getInputStaging();
            for (size_t c = 0; c < input.size(); ++c)
                for (int i = 0; i < blockSize; ++i)
                {
                    const size_t n = (size_t) block * blockSize + (size_t) i;
                    // Samples past the end of a channel's input are fed as 0, so blocks beyond the
                    // signal carry silence.
                    staging[c][i] = n < input[c].size() ? input[c][n] : 0.0f;
                }
            server.processor.runServerBlock();
            for (int c = 0; c < numChannels; ++c)
            {
                const auto& staged = server.processor.getServerBlockStager().getOutputStaging()[c];
                channels[(size_t) c].insert (channels[(size_t) c].end(), staged, staged + blockSize);
            }
        }
        return channels;
    }

    std::vector<float> makeSignal (size_t length, const std::function<double (size_t)>& f)
    {
        std::vector<float> x (length);
        for (size_t n = 0; n < length; ++n)
            x[n] = (float) f (n);
        return x;
    }

    long firstAbove (const std::vector<float>& x, double level, size_t from)
    {
        for (size_t n = from; n < x.size(); ++n)
            if (std::abs (x[n]) > level)
                return (long) n;
        return -1;
    }

    double zeroCrossingHz (const std::vector<float>& x)
    {
        double first = -1.0, last = -1.0;
        int crossings = 0;
        for (size_t n = 1; n < x.size(); ++n)
            if (x[n - 1] < 0.0f && x[n] >= 0.0f)
            {
                // Linear interpolation of the crossing: x[n-1] = -0.5 and x[n] = 0.5 put it at n -
                // 0.5.
                const double at = (double) (n - 1) + (double) x[n - 1] / ((double) x[n - 1] - (double) x[n]);
                if (first < 0.0)
                    first = at;
                else
                    ++crossings;
                last = at;
            }
        // Only crossings after the first are counted over the span from first to last. Fewer than
        // two crossings give 0.
        return crossings > 0 ? crossings * sampleRate / (last - first) : 0.0;
    }

    namespace
    {
        double slopeOf (const std::vector<double>& times, const std::vector<double>& levels)
        {
            const double count = (double) times.size();
            double st = 0.0, sl = 0.0, stt = 0.0, stl = 0.0;
            for (size_t k = 0; k < times.size(); ++k)
            {
                st += times[k];
                sl += levels[k];
                stt += times[k] * times[k];
                stl += times[k] * levels[k];
            }
            // Ordinary least-squares slope: the points (0, 0) and (1, -2) give -2.
            return (count * stl - st * sl) / (count * stt - st * st);
        }
    } // namespace

    double schroederDecayRate (const std::vector<float>& x, size_t from, size_t to)
    {
        // Backward integration: remaining[n] is the energy from sample n to the end, and
        // remaining[x.size()] is 0.
        std::vector<double> remaining (x.size() + 1, 0.0);
        for (size_t n = x.size(); n-- > 0;)
            remaining[n] = remaining[n + 1] + (double) x[n] * x[n];
        std::vector<double> times, levels;
        // Energy is read every 240 samples, and the slope comes out in dB per second, negative for
        // a decay.
        for (size_t n = from; n < to; n += 240)
        {
            times.push_back ((double) n / sampleRate);
            levels.push_back (10.0 * std::log10 (remaining[n]));
        }
        return slopeOf (times, levels);
    }

    double decayRate (const std::vector<float>& x, size_t from, size_t to, size_t window)
    {
        std::vector<double> times, levels;
        for (size_t start = from; start + window <= to; start += window)
        {
            double sum = 0.0;
            for (size_t n = start; n < start + window; ++n)
                sum += (double) x[n] * x[n];
            const double rms = std::sqrt (sum / (double) window);
            // Reading stops at the first silent window, so log10 never sees zero.
            if (rms <= 0.0)
                break;
            // Each level is stamped at its window's centre and is an amplitude, hence 20 log10.
            times.push_back ((double) (start + window / 2) / sampleRate);
            levels.push_back (20.0 * std::log10 (rms));
        }
        return slopeOf (times, levels);
    }
} // namespace kelunittest
