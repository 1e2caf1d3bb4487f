// Fuzz target: states built from the input's bytes out of real parts, restored into a
// processor whose world runs, then rendered for a few blocks with notes. The definitions
// use the units the server knows, with their arity, rates, special indices, outputs and
// constants mutated around what each unit expects; the node trees nest groups, synths and
// voice tables with colliding node IDs, mapped and set parameters. What the checks let
// through reaches the server's own unit code.
#include "StateIds.h"
#include "engine/SynthDefChecker.h"
#include "engine/UnitWiring.h"
#include "preparedFuzzProcessor.h"
#include "support/StateBuilder.h"
#include "support/SynthDefWriter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{
    using W = SynthDefWriter;

    /** Hands out the input's bytes; past the end every read is 0. */
    class Bytes
    {
    public:
        Bytes (const uint8_t* d, size_t s) : data (d), size (s) {}

        uint8_t byte() { return position < size ? data[position++] : 0; }

        int below (int n) { return n <= 1 ? 0 : (int) ((byte() | (byte() << 8)) % n); }

        bool chance (int inSixteen) { return (byte() & 15) < inSixteen; }

        bool empty() const { return position >= size; }

        float value()
        {
            static const float interesting[] = {
                0.0f,
                1.0f,
                -1.0f,
                0.5f,
                2.0f,
                440.0f,
                48000.0f,
                1e-30f,
                1e30f,
                -1e30f,
                65536.0f,
                536870912.0f,
                1e9f,
                -2.0f,
                127.0f,
                4.0f,
                std::numeric_limits<float>::infinity(),
                -std::numeric_limits<float>::infinity(),
                std::numeric_limits<float>::quiet_NaN(),
                0.001f,
                100.0f,
                8.0f,
                64.0f,
                3.0f,
            };
            const auto pick = byte();

            if (pick < 200)
                return interesting[pick % (sizeof (interesting) / sizeof (interesting[0]))];

            uint32_t bits = 0;
            for (int i = 0; i < 4; ++i)
                bits = (bits << 8) | byte();
            float f;
            std::memcpy (&f, &bits, 4);
            return f;
        }

    private:
        const uint8_t* data;
        size_t size;
        size_t position = 0;
    };

    const std::vector<std::string>& unitNames()
    {
        static const auto names = UnitWirings::names();
        return names;
    }

    int pickRate (Bytes& in, uint8_t allowed)
    {
        if (in.chance (2))
            return in.below (4); // any rate, allowed or not

        for (int tries = 0; tries < 4; ++tries)
        {
            const int r = in.below (4);
            if ((allowed & (1 << r)) != 0)
                return r;
        }

        return 2;
    }

    int around (Bytes& in, int low, int high)
    {
        if (high == UnitWiring::unbounded)
            high = low + 8;

        if (in.chance (2))
            return std::max (0, low + in.below (5) - 2); // one or two off the bounds

        return low + in.below (high - low + 1);
    }

    /** A definition of a Control for its controls, then units drawn from the server's. */
    W makeDefinition (Bytes& in, const std::string& name)
    {
        W def (name);
        std::vector<std::pair<std::string, float>> controls{ { "freq", 440.0f }, { "amp", 0.1f }, { "gate", 0.0f } };
        const int extra = in.below (4);

        for (int i = 0; i < extra; ++i)
            controls.push_back ({ "c" + std::to_string (i), in.value() });

        std::vector<std::pair<W::Input, int>> outputs; // an output and its rate

        for (const auto& control : def.addControls (controls, (W::Rate) (1 + in.below (2))))
            outputs.push_back ({ control, 1 });

        const int numUnits = 1 + in.below (10);

        for (int u = 0; u < numUnits && ! in.empty(); ++u)
        {
            const auto& className = unitNames()[(size_t) in.below ((int) unitNames().size())];
            const auto* wiring = UnitWirings::find (className);
            const int rate = pickRate (in, wiring->rates);
            const int numInputs = around (in, wiring->minInputs, wiring->maxInputs);
            const int numOutputs = around (in, wiring->minOutputs, wiring->maxOutputs);
            const auto special = (int16_t) (in.chance (3) ? (int) (in.byte() | (in.byte() << 8)) - 0x4000 : 0);

            std::vector<W::Input> inputs;

            for (int i = 0; i < numInputs; ++i)
            {
                if (! outputs.empty() && in.chance (9))
                    inputs.push_back (outputs[(size_t) in.below ((int) outputs.size())].first);
                else
                    inputs.push_back (def.constant (in.value()));
            }

            const int index = def.addUnit (className, (W::Rate) rate, inputs, numOutputs, special);

            for (int o = 0; o < numOutputs; ++o)
                outputs.push_back ({ W::output (index, o), rate });
        }

        // Most definitions end in an Out of something they made, at audio rate when that
        // is (an audio Out of anything else is refused).
        if (! outputs.empty() && in.chance (12))
            def.addUnit ("Out", outputs.back().second == 2 ? W::audio : W::control,
                         { def.constant (0.0f), outputs.back().first }, 0);

        return def;
    }

    const int nodeIDs[] = { 1000, 1001, 1002, 1003, 1, 0, 2000, -1 };

    void addNodes (Bytes& in, StateBuilder& state, const std::vector<W>& defs, juce::ValueTree parent, int depth)
    {
        const int count = 1 + in.below (3);

        for (int i = 0; i < count && ! in.empty(); ++i)
        {
            const int id = nodeIDs[in.below ((int) (sizeof (nodeIDs) / sizeof (nodeIDs[0])))];
            const auto& def = defs[(size_t) in.below ((int) defs.size())];
            const int kind = in.below (3);

            if (kind == 0 && depth < 4)
            {
                addNodes (in, state, defs, state.addGroup (id, parent), depth + 1);
                continue;
            }

            auto node = kind == 1
                            ? state.addSynth (id, def, parent)
                            : state.addVoices (
                                  id, def, juce::String (in.below (128)) + " " + juce::String (in.below (128)), parent);

            if (in.chance (6))
                node.setProperty (StateIds::synthLegato, true, nullptr);

            const auto parameters = node.getChildWithName (StateIds::parameters);

            for (int p = 0; p < parameters.getNumChildren(); ++p)
            {
                auto parameter = parameters.getChild (p);

                // A restored state holds numbers as text; JUCE cannot write a NaN double.
                if (in.chance (4))
                    parameter.setProperty (StateIds::pCurrentValue, juce::String (in.value()), nullptr);
                else if (in.chance (3))
                    parameter.setProperty (StateIds::pControlBus, in.below (70), nullptr);
            }
        }
    }

    constexpr int blocksPerState = 6;
    constexpr int blockSize = 64;
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& processor = preparedFuzzProcessor();

    Bytes in (data, size);
    std::vector<W> defs;
    const int numDefs = 1 + in.below (3);

    for (int d = 0; d < numDefs; ++d)
        defs.push_back (makeDefinition (in, "fuzz" + std::to_string (d)));

    // KELDRA_FUZZ_DUMP names a folder that receives each input's definitions, for reading
    // what a finding was built from; numbered by input, since a finding may come from what
    // an earlier input left in the world.
    if (const char* dump = std::getenv ("KELDRA_FUZZ_DUMP"))
    {
        static int inputNumber = 0;
        ++inputNumber;

        for (const auto& def : defs)
        {
            def.writeToFile (std::string (dump) + "/" + std::to_string (inputNumber) + "-" + def.getName() + ".scsyndef");
            const auto bytes = def.build();
            std::fprintf (stderr, "%d-%s: %s\n", inputNumber, def.getName().c_str(),
                          SynthDefChecker().findProblem (bytes.data(), bytes.size()).toRawUTF8());
        }
    }

    StateBuilder state;
    addNodes (in, state, defs, {}, 0);

    const auto blob = state.toBlob();
    processor.setStateInformation (blob.getData(), (int) blob.getSize());

    juce::AudioBuffer<float> buffer (8, blockSize);

    for (int b = 0; b < blocksPerState; ++b)
    {
        juce::MidiBuffer midi;
        const int events = in.below (4);

        for (int e = 0; e < events; ++e)
        {
            const int key = in.below (128);
            const auto message = in.chance (10) ? juce::MidiMessage::noteOn (1, key, (juce::uint8) (1 + in.below (127)))
                                                : juce::MidiMessage::noteOff (1, key);
            midi.addEvent (message, in.below (blockSize));
        }

        buffer.clear();
        processor.processBlock (buffer, midi);
    }

    return 0;
}
