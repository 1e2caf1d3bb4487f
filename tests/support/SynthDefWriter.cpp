/*
 * Builds SuperCollider synth definition files (SCgf, version 2) in memory. Callers register
 * constants, controls and units, and each call returns Input references into the growing tables.
 * buildDefinition then writes the name, constants, control defaults, control names, units and
 * variants in that order. buildFile puts the file header in front of one or more definitions. A
 * unit must be added after every unit it reads from, and the control names can be reordered before
 * building.
 */
#include "SynthDefWriter.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace
{
    constexpr int32_t fileVersion = 2;

    // The file is big-endian throughout.
    class ByteWriter
    {
    public:
        // Holds a reference to the target vector and appends to it in place, so the vector must
        // outlive the writer.
        explicit ByteWriter (std::vector<uint8_t>& target) : bytes (target) {}

        void int8 (int8_t value) { bytes.push_back ((uint8_t) value); }

        void int16 (int16_t value)
        {
            // The cast to uint16_t keeps the shift from sign-extending, so -1 writes 0xFF 0xFF.
            bytes.push_back ((uint8_t) ((uint16_t) value >> 8));
            bytes.push_back ((uint8_t) value);
        }

        void int32 (int32_t value)
        {
            for (int shift = 24; shift >= 0; shift -= 8)
                bytes.push_back ((uint8_t) ((uint32_t) value >> shift));
        }

        void float32 (float value)
        {
            int32_t bits;
            // The float's bit pattern is written unchanged as one big-endian 32-bit word.
            std::memcpy (&bits, &value, sizeof (bits));
            int32 (bits);
        }

        // A length byte and the characters, at most 255 of them.
        void pstring (const std::string& text)
        {
            // Definition, control, unit class and variant names all pass through here. A 300-byte
            // name throws, because the count would not fit the single length byte.
            if (text.size() > 255)
                throw std::invalid_argument ("synth definition name longer than 255 bytes: " + text);

            bytes.push_back ((uint8_t) text.size());
            bytes.insert (bytes.end(), text.begin(), text.end());
        }

        void raw (const std::vector<uint8_t>& more) { bytes.insert (bytes.end(), more.begin(), more.end()); }

    private:
        std::vector<uint8_t>& bytes;
    };

    const char* controlClassFor (SynthDefWriter::Rate rate)
    {
        switch (rate)
        {
            case SynthDefWriter::audio:
                return "AudioControl";
            case SynthDefWriter::demand:
                return "TrigControl";
            default:
                return "Control";
        }
    }
} // namespace

SynthDefWriter::SynthDefWriter (std::string definitionName) : name (std::move (definitionName)) {}

SynthDefWriter::Input SynthDefWriter::constant (float value)
{
    // Constants are shared by bit pattern: 1.0 added twice gives one entry, while 0.0 and -0.0
    // stay separate.
    for (size_t i = 0; i < constants.size(); ++i)
        if (std::memcmp (&constants[i], &value, sizeof (float)) == 0)
            return { -1, (int32_t) i };

    constants.push_back (value);
    // Unit -1 marks an input that reads the constants table at the given index.
    return { -1, (int32_t) constants.size() - 1 };
}

std::vector<SynthDefWriter::Input>
SynthDefWriter::addControls (const std::vector<std::pair<std::string, float>>& namesAndDefaults, Rate rate)
{
    // The index of the first new control in controlDefaults becomes the control unit's special
    // index, which ties the unit's outputs to these defaults.
    const auto first = (int16_t) controlDefaults.size();

    for (const auto& [controlName, defaultValue] : namesAndDefaults)
    {
        controlNames.emplace_back (controlName, (int32_t) controlDefaults.size());
        controlDefaults.push_back (defaultValue);
    }

    // Demand-rate controls are written as control-rate units of class TrigControl, and audio-rate
    // controls use AudioControl.
    const Rate unitRate = rate == demand ? control : rate;
    const int unit = addUnit (controlClassFor (rate), unitRate, {}, (int) namesAndDefaults.size(), first);

    std::vector<Input> outputs;

    for (int i = 0; i < (int) namesAndDefaults.size(); ++i)
        outputs.push_back (output (unit, i));

    return outputs;
}

int SynthDefWriter::addUnit (const std::string& className, Rate rate, const std::vector<Input>& inputs, int numOutputs,
                             int16_t specialIndex)
{
    // An input may point only at an earlier unit, with constants at -1, so the unit list stays in
    // dependency order.
    for (const auto& input : inputs)
        if (input.unit >= (int32_t) units.size())
            throw std::invalid_argument ("unit input refers to a later unit in " + name);

    units.push_back ({ className, rate, inputs, numOutputs, specialIndex });
    return (int) units.size() - 1;
}

void SynthDefWriter::writeControlNamesInOrder (const std::vector<std::string>& names)
{
    std::vector<std::pair<std::string, int32_t>> reordered;

    for (const auto& wanted : names)
    {
        const auto found = std::find_if (controlNames.begin(), controlNames.end(),
                                         [&] (const auto& entry) { return entry.first == wanted; });

        // The lookup finishes before controlNames is replaced, so a missing name throws and leaves
        // the list as it was. Names not passed are dropped from the output.
        if (found == controlNames.end())
            throw std::invalid_argument ("no control named " + wanted + " in " + name);

        // Each entry keeps its original index into controlDefaults; only the order of the names in
        // the file changes.
        reordered.push_back (*found);
    }

    controlNames = std::move (reordered);
}

void SynthDefWriter::addVariant (const std::string& variantName, const std::vector<float>& controlValues)
{
    variants.emplace_back (variantName, controlValues);
}

std::vector<uint8_t> SynthDefWriter::buildDefinition() const
{
    std::vector<uint8_t> bytes;
    ByteWriter out (bytes);

    out.pstring (name);

    out.int32 ((int32_t) constants.size());
    for (float value : constants)
        out.float32 (value);

    out.int32 ((int32_t) controlDefaults.size());
    for (float value : controlDefaults)
        out.float32 (value);

    out.int32 ((int32_t) controlNames.size());
    for (const auto& [controlName, index] : controlNames)
    {
        out.pstring (controlName);
        out.int32 (index);
    }

    out.int32 ((int32_t) units.size());
    for (const auto& unit : units)
    {
        out.pstring (unit.className);
        // The rate is written once for the unit and then again for each of its outputs, which all
        // share it.
        out.int8 (unit.rate);
        out.int32 ((int32_t) unit.inputs.size());
        out.int32 (unit.numOutputs);
        out.int16 (unit.specialIndex);

        for (const auto& input : unit.inputs)
        {
            out.int32 (input.unit);
            out.int32 (input.index);
        }

        for (int i = 0; i < unit.numOutputs; ++i)
            out.int8 (unit.rate);
    }

    out.int16 ((int16_t) variants.size());
    for (const auto& [variantName, values] : variants)
    {
        out.pstring (variantName);

        // Each variant stores a full set of control values: any control beyond the given list
        // takes its default, and extra values are ignored.
        for (size_t i = 0; i < controlDefaults.size(); ++i)
            out.float32 (i < values.size() ? values[i] : controlDefaults[i]);
    }

    return bytes;
}

std::vector<uint8_t> SynthDefWriter::buildFile (const std::vector<SynthDefWriter>& definitions)
{
    // The four magic bytes come before the version and the 16-bit definition count.
    std::vector<uint8_t> bytes{ 'S', 'C', 'g', 'f' };
    ByteWriter out (bytes);
    out.int32 (fileVersion);
    out.int16 ((int16_t) definitions.size());

    for (const auto& definition : definitions)
        out.raw (definition.buildDefinition());

    return bytes;
}

bool SynthDefWriter::writeToFile (const std::string& path) const
{
    const auto bytes = build();
    // trunc replaces any existing file, and good() reports whether both opening and writing
    // succeeded.
    std::ofstream file (path, std::ios::binary | std::ios::trunc);
    file.write (reinterpret_cast<const char*> (bytes.data()), (std::streamsize) bytes.size());
    return file.good();
}
