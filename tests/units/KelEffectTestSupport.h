#pragma once

// Runs the Kel effect units on real audio: definitions whose signal inputs read the
// server's first hardware input channels, fed through the processor's input staging.

#include "KelUnitTestSupport.h"

#include <functional>

namespace kelunittest
{
    /** The first hardware input bus: the server's audio buses after its 8 outputs. */
    constexpr int firstInputBus = 8;

    /** "<definition>": Out.ar(out, Unit.ar(In.ar(8), In.ar(9), ..., in<k>, ...)): the first
        @p numSignals inputs read input channels 0 to @p numSignals - 1, the others are the
        controls in<k> (controls in0 to in<numSignals - 1> exist but are not wired).
    */
    SynthDefWriter effectDefinition (const std::string& unitName, int numInputs, int numSignals, int numOutputs,
                                     const std::string& definitionName);

    /** The Kel unit of a synth made by effectDefinition (after its controls and its In). */
    template <typename Record>
    Record* effectUnitOf (UnitServer& server, int32_t node)
    {
        const juce::ScopedLock lock (server.processor.getServerLock());
        auto* graph = reinterpret_cast<Graph*> (findServerNode (server.processor.getWorld(), node));
        return graph != nullptr && graph->mNumUnits > 2 ? static_cast<Record*> (graph->mUnits[2]) : nullptr;
    }

    /** Runs @p blocks server blocks with @p input on the first input channels (one vector
        per channel, zeros past its end) and returns the first @p numChannels output channels.
    */
    Channels runWithInput (UnitServer& server, const Channels& input, int blocks, int numChannels = 2);

    /** @p length samples of f(n). */
    std::vector<float> makeSignal (size_t length, const std::function<double (size_t)>& f);

    /** The sample index of the first sample whose magnitude exceeds @p level, or -1. */
    long firstAbove (const std::vector<float>& x, double level, size_t from = 0);

    /** The frequency from the rising zero crossings of @p x, each placed by linear
        interpolation between its two samples; 0 when fewer than two are found.
    */
    double zeroCrossingHz (const std::vector<float>& x);

    /** The decay of @p x in dB per second, from a least-squares line through the level in
        dB of its RMS over @p window-sample stretches between @p from and @p to.
    */
    double decayRate (const std::vector<float>& x, size_t from, size_t to, size_t window = 480);
    /** The decay of @p x in dB per second from its backward-integrated energy (the sum of
        squares from each sample to the end): a least-squares line through that level in dB
        between @p from and @p to. Smooth where a tail's level beats.
    */
    double schroederDecayRate (const std::vector<float>& x, size_t from, size_t to);
} // namespace kelunittest
