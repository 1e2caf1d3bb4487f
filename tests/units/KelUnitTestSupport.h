#pragma once

// Runs Kel units inside a booted server: one synth definition per unit whose inputs are
// controls, written to the output buses from a bus control, and helpers that read what
// the synths produce.

#include "server/ServerTestSupport.h"

#include <SC_Graph.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelunittest
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 64;

constexpr double pi = 3.141592653589793;
constexpr double twoPi = 6.283185307179586;

/** "<definition>": Out.ar(out, Unit.ar(in0, in1, ...)) with controls in0 to in<n-1> and
    out. The unit is unit 1 of the definition (after the controls).
*/
SynthDefWriter unitDefinition (const std::string& unitName, int numInputs, int numOutputs,
                               const std::string& definitionName = {});

/** Output channels of a run, one vector per staging channel. */
using Channels = std::vector<std::vector<float>>;

/** A processor whose booted server knows one definition per Kel unit (named like the
    unit) and runs them in group 1.
*/
class UnitServer
{
public:
    /** @p extraDefinitions are loaded too; a @p realTimeMemoryKB above 0 sets the
        server's real-time pool (srvRealTimeMemorySize), otherwise the default holds.
    */
    explicit UnitServer (const std::vector<SynthDefWriter>& extraDefinitions = {}, int realTimeMemoryKB = 0);

    /** Defines @p def in the running server past the definition checks, as the server's own
        reader does: for tests of a unit's own defence against wiring the checks refuse.
    */
    void defineUnchecked (const SynthDefWriter& def);

    /** Starts a synth of @p unitName's definition with the given inputs, writing its
        outputs from bus @p outBus on. Returns the node ID.
    */
    int32_t start (const std::string& unitName, const std::vector<float>& inputs, int outBus = 0);

    /** Sets input @p input of the synth's unit for the next block (a control). */
    void set (int32_t node, int input, float value);

    /** Runs @p blocks server blocks and returns the first @p numChannels output channels. */
    Channels run (int blocks, int numChannels = 2);

    /** The unit record of a synth. */
    Unit* unitOf (int32_t node);

    template <typename Record>
    Record* unitAs (int32_t node)
    {
        return static_cast<Record*> (unitOf (node));
    }

    void free (int32_t node);

    /** Runs the registered constructor of a synth's unit again, as the server's first
        calculation of a new synth does (which then computes a block at once).
    */
    void reconstruct (int32_t node);

    /** Runs the constructor again with the unit's rate reporting @p sampleRate, as a
        server of that rate would, then gives the unit back its own rate.
    */
    void reconstructAtRate (int32_t node, double sampleRate);

    SindralAudioProcessor processor;

private:
    /** A folder of this process alone (parallel test processes must not share one),
        deleted with its contents.
    */
    struct DefinitionFolder
    {
        DefinitionFolder();
        ~DefinitionFolder();
        juce::File folder;
    };

    DefinitionFolder definitions;
    int32_t nextNode = 2000;
};

//==============================================================================
/** A seed input and the seed KelBow and KelWave make of it. */
struct SeedCase
{
    float input;
    uint32_t seed;
};

/** The seeding table that KelBow and KelWave share: NaN, -3, 0.5, 3.7 and 1e9. */
const std::vector<SeedCase>& seedingTable();

//==============================================================================
/** |X(f)| of a Hann-windowed stretch, normalised so a full-scale sine gives about 1. */
double magnitudeAt (const std::vector<float>& x, double hz, size_t from = 0, size_t length = 0);

/** How much less energy the aliases of a 5 kHz tone at 48 kHz carry than its harmonics, in
    dB: its aliases fall on the multiples of 1 kHz that are not multiples of 5 kHz. Each
    multiple counts the windowed energy within @p halfWidth Hz of it (in steps of 10 Hz; 0:
    the one bin), which gathers the partials of detuned voices, over [from, from + length).
*/
double aliasToHarmonicDb (const std::vector<float>& x, double halfWidth, size_t from, size_t length);

/** The frequency with the largest windowed magnitude in [lo, hi], to within @p step. */
double dominantFrequency (const std::vector<float>& x, double lo, double hi, double step, size_t from = 0);

/** Largest absolute sample; a NaN anywhere gives NaN. */
double peakOf (const std::vector<float>& x, size_t from = 0);

/** Whether every sample is finite. */
bool allFinite (const std::vector<float>& x);

/** Sum of squares from @p from on. */
double energyOf (const std::vector<float>& x, size_t from = 0);
/** A test that owns a booted UnitServer. */
/** Two input sets of one unit that must play the same samples. */
struct EquivalentInputs
{
    const char* what;
    std::vector<float> a, b;
};

/** Plays each case's two input sets side by side (outputs 0 and 1) for @p blocks server
    blocks and requires identical samples.
*/
void expectIdenticalOutputs (UnitServer& server, const std::string& unitName,
                             const std::vector<EquivalentInputs>& cases, int blocks);

class UnitServerTest : public ::testing::Test
{
protected:
    UnitServer server;
};
} // namespace kelunittest
