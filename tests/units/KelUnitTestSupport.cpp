/*
 * Boots a server whose synth definitions wrap each Kel unit, drives and inspects it from tests,
 * and measures the signals it produces. UnitServer writes one definition per entry of kelUnits,
 * plus any extras, into a folder of its own, then points the server at that folder and boots it in
 * prepareToPlay. After that, start, set, run, unitOf, free and the reconstruct calls work on that
 * server, each under the server lock. Synths are addressed by the node ID start returns and found
 * again through findServerNode. The spectral helpers share a Hann window and a Goertzel filter
 * normalised by the window's sum.
 */
#include "KelUnitTestSupport.h"

#include "engine/alignGraphDefUnits.h"

#include <SC_GraphDef.h>
#include <SC_Prototypes.h>
#include <SC_UnitDef.h>
#include <SC_World.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unistd.h>

namespace kelunittest
{
namespace
{

    // The inputs and outputs of the definition that UnitServer writes at boot for each unit, named
    // like the unit.
    struct UnitShape
    {
        const char* name;
        int numInputs, numOutputs;
    };

    constexpr UnitShape kelUnits[] = {{"KelDriveOS", 4, 1}, {"KelOsc", 4, 1},     {"KelSuperSaw", 4, 2},
                                      {"KelSvf", 5, 1},     {"KelLadder", 5, 1},  {"KelBow", 6, 1},
                                      {"KelFM", 5, 1},     {"KelWave", 7, 2},     {"KelLimit", 5, 2},
                                      {"KelVerb", 11, 2},  {"KelDelay", 12, 2},   {"KelString", 8, 1},
                                      {"KelDyn", 14, 2},   {"KelTransient", 5, 2}, {"KelBody", 6, 2},
                                      {"KelModal", 9, 2},  {"KelCab", 5, 2}};
} // namespace

SynthDefWriter unitDefinition (const std::string& unitName, int numInputs, int numOutputs,
                               const std::string& definitionName)
{
    // Example: KelOsc with 4 inputs and 1 output gives controls in0 to in3 and then out. KelOsc is
    // fed by in0 to in3, and Out by the out control (inputs.back()) followed by KelOsc's output 0.
    // An empty definition name falls back to the unit name.
    SynthDefWriter def (definitionName.empty() ? unitName : definitionName);
    std::vector<std::pair<std::string, float>> controls;
    for (int k = 0; k < numInputs; ++k)
        controls.push_back ({"in" + std::to_string (k), 0.0f});
    controls.push_back ({"out", 0.0f});
    const auto inputs = def.addControls (controls);

    const int unit =
        def.addUnit (unitName, SynthDefWriter::audio,
                     std::vector<SynthDefWriter::Input> (inputs.begin(), inputs.begin() + numInputs), numOutputs);
    std::vector<SynthDefWriter::Input> outInputs{inputs.back()};
    for (int k = 0; k < numOutputs; ++k)
        outInputs.push_back (SynthDefWriter::output (unit, k));
    def.addUnit ("Out", SynthDefWriter::audio, outInputs, 0);
    return def;
}

UnitServer::DefinitionFolder::DefinitionFolder()
{
    static int count = 0;
    // The process ID keeps parallel test processes apart, and the counter keeps each UnitServer of
    // one process apart. Deleting first clears anything left under the same name.
    const juce::String name = "keldra-units-" + juce::String ((int) getpid()) + "-" + juce::String (++count);
    folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name);
    folder.deleteRecursively();
    folder.createDirectory();
}

UnitServer::DefinitionFolder::~DefinitionFolder()
{
    folder.deleteRecursively();
}

UnitServer::UnitServer (const std::vector<SynthDefWriter>& extraDefinitions, int realTimeMemoryKB)
{
    std::vector<SynthDefWriter> all;
    for (const auto& u : kelUnits)
        all.push_back (unitDefinition (u.name, u.numInputs, u.numOutputs));
    all.insert (all.end(), extraDefinitions.begin(), extraDefinitions.end());
    // Every definition is written, and the path and pool size are set, before prepareToPlay, after
    // which the world is checked. A failed write is recorded, but the boot still goes ahead.
    for (const auto& def : all)
    {
        const auto file = definitions.folder.getChildFile (juce::String (def.getName()) + ".scsyndef");
        if (!def.writeToFile (file.getFullPathName().toStdString()))
            ADD_FAILURE() << "cannot write " << file.getFullPathName();
    }
    servertest::serverRoot (processor).setProperty (StateIds::srvSynthDefPath, definitions.folder.getFullPathName(),
                                                    nullptr);
    if (realTimeMemoryKB > 0)
        servertest::serverRoot (processor).setProperty (StateIds::srvRealTimeMemorySize, realTimeMemoryKB, nullptr);
    processor.prepareToPlay (sampleRate, 512);
    if (processor.getWorld() == nullptr)
        ADD_FAILURE() << "the server did not boot";
}

void UnitServer::defineUnchecked (const SynthDefWriter& def)
{
    auto bytes = def.build();
    const juce::ScopedLock lock (processor.getServerLock());
    // The bytes go straight to the server's reader and definer, skipping the definition checks. A
    // parse failure ends the call through ASSERT_NE before anything is defined.
    GraphDef* list = GraphDef_Recv (processor.getWorld(), reinterpret_cast<char*> (bytes.data()), nullptr);
    ASSERT_NE (list, nullptr) << def.getName();
    alignGraphDefList (list);
    GraphDef_Define (processor.getWorld(), list);
}

int32_t UnitServer::start (const std::string& unitName, const std::vector<float>& inputs, int outBus)
{
    // Control k takes inputs[k], and the next control takes the bus. This lines up with
    // unitDefinition only when inputs holds as many values as the definition has unit inputs.
    std::vector<ControlSetting> settings;
    for (size_t k = 0; k < inputs.size(); ++k)
        settings.push_back ({(int32_t) k, inputs[k], -1});
    settings.push_back ({(int32_t) inputs.size(), (float) outBus, -1});

    const juce::ScopedLock lock (processor.getServerLock());
    // Node IDs count up from 2000 within one server, and each synth goes into group 1.
    return processor.getServerHandle().newSynth (unitName.c_str(), nextNode++, 1, settings.data(),
                                                 (int) settings.size());
}

void UnitServer::set (int32_t node, int input, float value)
{
    const juce::ScopedLock lock (processor.getServerLock());
    processor.getServerHandle().setNodeControl (node, input, value);
}

// Each block runs under its own hold of the lock and appends blockSize samples per channel, so run
// (4) returns 256 samples in each channel.
Channels UnitServer::run (int blocks, int numChannels)
{
    Channels channels ((size_t) numChannels);
    for (int block = 0; block < blocks; ++block)
    {
        const juce::ScopedLock lock (processor.getServerLock());
        processor.runServerBlock();
        for (int c = 0; c < numChannels; ++c)
        {
            const auto& staged = processor.getServerBlockStager().getOutputStaging()[c];
            channels[(size_t) c].insert (channels[(size_t) c].end(), staged, staged + blockSize);
        }
    }
    return channels;
}

Unit* UnitServer::unitOf (int32_t node)
{
    const juce::ScopedLock lock (processor.getServerLock());
    auto* graph = reinterpret_cast<Graph*> (findServerNode (processor.getWorld(), node));
    // Unit 0 of a synth's graph is its control unit and unit 1 is the Kel unit. A missing node, or
    // a graph of one unit, gives null.
    return graph != nullptr && graph->mNumUnits > 1 ? graph->mUnits[1] : nullptr;
}

void UnitServer::free (int32_t node)
{
    const juce::ScopedLock lock (processor.getServerLock());
    if (Node* n = findServerNode (processor.getWorld(), node))
        Node_Delete (n);
}

void UnitServer::reconstruct (int32_t node)
{
    const juce::ScopedLock lock (processor.getServerLock());
    // The lock is taken here and again inside unitOf; a JUCE CriticalSection is re-entrant, so one
    // thread may nest the two.
    Unit* unit = unitOf (node);
    unit->mUnitDef->mUnitCtorFunc (unit);
}

void UnitServer::reconstructAtRate (int32_t node, double rate)
{
    const juce::ScopedLock lock (processor.getServerLock());
    Unit* unit = unitOf (node);
    Rate* own = unit->mRate;
    // The constructor sees a copy of the unit's rate with only the sample rate and duration
    // changed, and a rate of 0 gives duration 0 instead of dividing by zero. The copy lives only
    // in this call, so the unit's own rate is put back before returning.
    Rate reported = *own;
    reported.mSampleRate = rate;
    reported.mSampleDur = rate > 0.0 ? 1.0 / rate : 0.0;
    unit->mRate = &reported;
    unit->mUnitDef->mUnitCtorFunc (unit);
    unit->mRate = own;
}

//==============================================================================
const std::vector<SeedCase>& seedingTable()
{
    // Built once on the first call; each seed is the value KelBow and KelWave are expected to make
    // of its input.
    static const std::vector<SeedCase> cases{
        {std::numeric_limits<float>::quiet_NaN(), 1}, {-3.0f, 1}, {0.5f, 0x9E3779B9u}, {3.7f, 3}, {1e9f, 16777215u}};
    return cases;
}

//==============================================================================
namespace
{
    // Applies a Hann window over length samples starting at from. windowSum returns the sum of the
    // window, which the Goertzel result divides by.
    std::vector<double> hannWindowed (const std::vector<float>& x, size_t from, size_t length, double& windowSum)
    {
        std::vector<double> out (length);
        windowSum = 0.0;
        for (size_t n = 0; n < length; ++n)
        {
            const double window = 0.5 - 0.5 * std::cos (twoPi * (double) n / (double) length);
            windowSum += window;
            out[n] = window * x[from + n];
        }
        return out;
    }

    // Runs the Goertzel recurrence at any frequency, not only whole bins, and the last two states
    // give the real and imaginary parts. A sine of amplitude A at hz gives |X| near A times
    // windowSum / 2, so doubling and dividing by windowSum gives about A.
    double goertzel (const std::vector<double>& windowed, double windowSum, double hz)
    {
        const double w = twoPi * hz / sampleRate;
        const double coeff = 2.0 * std::cos (w);
        double s1 = 0.0, s2 = 0.0;
        for (const double v : windowed)
        {
            const double s0 = v + coeff * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double re = s1 - s2 * std::cos (w), im = s2 * std::sin (w);
        return 2.0 * std::sqrt (re * re + im * im) / windowSum;
    }
} // namespace

double magnitudeAt (const std::vector<float>& x, double hz, size_t from, size_t length)
{
    // A length of 0 means from from to the end of x.
    if (length == 0)
        length = x.size() - from;
    double windowSum = 0.0;
    const auto windowed = hannWindowed (x, from, length, windowSum);
    return goertzel (windowed, windowSum, hz);
}

double aliasToHarmonicDb (const std::vector<float>& x, double halfWidth, size_t from, size_t length)
{
    double windowSum = 0.0;
    const auto windowed = hannWindowed (x, from, length, windowSum);
    double alias = 0.0, harmonic = 0.0;
    // Probes 1 kHz to 23 kHz, below the 24 kHz Nyquist limit. Multiples of 5 kHz count as harmonic
    // and the rest as alias. With halfWidth 20, each multiple is probed at -20, -10, 0, 10 and 20
    // Hz.
    for (int k = 1; k < 24; ++k)
        for (double offset = -halfWidth; offset <= halfWidth; offset += 10.0)
        {
            const double m = goertzel (windowed, windowSum, 1000.0 * k + offset);
            (k % 5 == 0 ? harmonic : alias) += m * m;
        }
    // Negative when the aliases carry less energy than the harmonics.
    return 10.0 * std::log10 (alias / harmonic);
}

double dominantFrequency (const std::vector<float>& x, double lo, double hi, double step, size_t from)
{
    double windowSum = 0.0;
    const auto windowed = hannWindowed (x, from, x.size() - from, windowSum);
    double best = lo, bestMagnitude = -1.0;
    // Each probe is computed as lo + i * step, not by adding step again and again, so rounding
    // does not build up. The strict comparison keeps the lowest of equal peaks. With lo 100, hi
    // 130 and step 10, the probes are 100, 110, 120 and 130 Hz.
    for (int i = 0; lo + i * step <= hi; ++i)
    {
        const double f = lo + i * step;
        const double m = goertzel (windowed, windowSum, f);
        if (m > bestMagnitude)
        {
            bestMagnitude = m;
            best = f;
        }
    }
    return best;
}

double peakOf (const std::vector<float>& x, size_t from)
{
    double peak = 0.0;
    for (size_t n = from; n < x.size(); ++n)
    {
        // std::max would drop a NaN, so a NaN is returned at once; an infinite sample gives an
        // infinite peak.
        if (std::isnan (x[n]))
            return std::nan ("");
        peak = std::max (peak, (double) std::abs (x[n]));
    }
    return peak;
}

bool allFinite (const std::vector<float>& x)
{
    for (const float v : x)
        if (!std::isfinite (v))
            return false;
    return true;
}

double energyOf (const std::vector<float>& x, size_t from)
{
    double sum = 0.0;
    for (size_t n = from; n < x.size(); ++n)
        sum += (double) x[n] * x[n];
    return sum;
}
void expectIdenticalOutputs (UnitServer& server, const std::string& unitName,
                             const std::vector<EquivalentInputs>& cases, int blocks)
{
    for (const auto& c : cases)
    {
        // The two synths write from bus 0 and from bus 1, so the two channels that run returns
        // hold a and b side by side. Both are freed so the next case's pair plays on its own.
        const int32_t a = server.start (unitName, c.a, 0);
        const int32_t b = server.start (unitName, c.b, 1);
        const auto out = server.run (blocks);
        ASSERT_EQ (out[0], out[1]) << c.what;
        server.free (a);
        server.free (b);
    }
}

} // namespace kelunittest
