#include "SynthDefChecker.h"

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace
{
    constexpr uint32_t fileMagic = 0x53436766; // "SCgf"
    constexpr int8_t highestRate = 3;          // demand

    /** Thrown by the reader below with the first problem found. */
    struct Malformed : std::runtime_error
    {
        explicit Malformed (const juce::String& text) : std::runtime_error (text.toStdString()) {}
    };

    /** A bounds-checked big-endian reader over the definition bytes. */
    class Reader
    {
    public:
        Reader (const uint8_t* d, size_t s) : data (d), size (s) {}

        size_t remaining() const noexcept { return size - position; }

        const uint8_t* take (size_t count, const char* what)
        {
            if (count > remaining())
                throw Malformed (juce::String (what) + " runs past the end of the data");

            const auto* start = data + position;
            position += count;
            return start;
        }

        uint32_t u32 (const char* what)
        {
            const auto* b = take (4, what);
            return ((uint32_t) b[0] << 24) | ((uint32_t) b[1] << 16) | ((uint32_t) b[2] << 8) | b[3];
        }

        int32_t i32 (const char* what) { return (int32_t) u32 (what); }

        int16_t i16 (const char* what)
        {
            const auto* b = take (2, what);
            return (int16_t) (((uint16_t) b[0] << 8) | b[1]);
        }

        uint16_t u16 (const char* what) { return (uint16_t) i16 (what); }

        int8_t i8 (const char* what) { return (int8_t) *take (1, what); }

        juce::String name (const char* what, int maxLength)
        {
            const int length = *take (1, what);

            if (length > maxLength)
                throw Malformed (juce::String (what) + " is longer than " + juce::String (maxLength) + " bytes");

            const auto* chars = take ((size_t) length, what);
            return juce::String::fromUTF8 (reinterpret_cast<const char*> (chars), length);
        }

    private:
        const uint8_t* data;
        size_t size;
        size_t position = 0;
    };

    /** The layout of one version: versions 0 and 1 store counts and indices in 16 bits,
        counts and control indices unsigned, input indices signed, as the reader takes them.
    */
    struct Layout
    {
        int32_t version;

        bool wide() const noexcept { return version >= 2; }
        bool hasVariants() const noexcept { return version >= 1; }

        int32_t inputIndex (Reader& in, const char* what) const { return wide() ? in.i32 (what) : in.i16 (what); }

        int32_t unsignedIndex (Reader& in, const char* what) const { return wide() ? in.i32 (what) : in.u16 (what); }

        // A count must be non-negative and its items, each at least itemSize bytes, must fit.
        int32_t count (Reader& in, const char* what, size_t itemSize) const
        {
            const int32_t n = unsignedIndex (in, what);

            if (n < 0)
                throw Malformed (juce::String (what) + " is negative");

            if ((uint64_t) n * itemSize > in.remaining())
                throw Malformed (juce::String (what) + " (" + juce::String (n) + ") runs past the end of the data");

            return n;
        }

        size_t indexSize() const noexcept { return wide() ? 4 : 2; }
    };

    void checkRate (int8_t rate, const char* what)
    {
        if (rate < 0 || rate > highestRate)
            throw Malformed (juce::String (what) + " " + juce::String (rate) + " is not a calculation rate");
    }

    void checkDefinition (Reader& in, const Layout& layout, const SynthDefChecker::UnitLookup& knownUnit)
    {
        const auto defName = in.name ("definition name", SynthDefChecker::maxDefinitionNameLength);
        const auto context = [&defName] (const juce::String& text) { return "'" + defName + "': " + text; };

        try
        {
            const int32_t numConstants = layout.count (in, "constant count", 4);
            in.take ((size_t) numConstants * 4, "constants");

            const int32_t numControls = layout.count (in, "control count", 4);
            in.take ((size_t) numControls * 4, "control values");

            const int32_t numNames = layout.count (in, "control name count", 1 + layout.indexSize());

            for (int32_t i = 0; i < numNames; ++i)
            {
                in.name ("control name", SynthDefChecker::maxShortNameLength);
                const int32_t index = layout.unsignedIndex (in, "control name index");

                // The server sizes each named control from the next name's index.
                if (index < 0 || index >= numControls)
                    throw Malformed ("control name index " + juce::String (index) + " is outside the "
                                     + juce::String (numControls) + " controls");
            }

            const size_t minimalUnit = 1 + 1 + 2 * layout.indexSize() + 2;
            const int32_t numUnits = layout.count (in, "unit count", minimalUnit);
            std::vector<int32_t> outputsOfUnit;
            outputsOfUnit.reserve ((size_t) numUnits);

            for (int32_t u = 0; u < numUnits; ++u)
            {
                const auto className = in.name ("unit class name", SynthDefChecker::maxShortNameLength);

                if (knownUnit && ! knownUnit (className))
                    throw Malformed ("UGen '" + className + "' not installed");

                checkRate (in.i8 ("unit rate"), "unit rate");
                const int32_t numInputs = layout.count (in, "input count", 2 * layout.indexSize());
                const int32_t numOutputs = layout.count (in, "output count", 0);
                in.i16 ("special index");

                for (int32_t i = 0; i < numInputs; ++i)
                {
                    const int32_t fromUnit = layout.inputIndex (in, "input unit");
                    const int32_t fromOutput = layout.inputIndex (in, "input index");

                    if (fromUnit == -1)
                    {
                        if (fromOutput < 0 || fromOutput >= numConstants)
                            throw Malformed ("unit " + juce::String (u) + " reads constant " + juce::String (fromOutput)
                                             + " of " + juce::String (numConstants));
                    }
                    else if (fromUnit < 0 || fromUnit >= u)
                    {
                        // Units are stored in calculation order: an input comes from an earlier unit.
                        throw Malformed ("unit " + juce::String (u) + " reads unit " + juce::String (fromUnit)
                                         + ", which does not come before it");
                    }
                    else if (fromOutput < 0 || fromOutput >= outputsOfUnit[(size_t) fromUnit])
                    {
                        throw Malformed ("unit " + juce::String (u) + " reads output " + juce::String (fromOutput)
                                         + " of unit " + juce::String (fromUnit) + ", which has "
                                         + juce::String (outputsOfUnit[(size_t) fromUnit]));
                    }
                }

                if ((size_t) numOutputs > in.remaining())
                    throw Malformed ("output count (" + juce::String (numOutputs) + ") runs past the end of the data");

                for (int32_t o = 0; o < numOutputs; ++o)
                    checkRate (in.i8 ("output rate"), "output rate");

                outputsOfUnit.push_back (numOutputs);
            }

            if (layout.hasVariants())
            {
                const int32_t numVariants = in.u16 ("variant count");

                for (int32_t v = 0; v < numVariants; ++v)
                {
                    in.name ("variant name", SynthDefChecker::maxDefinitionNameLength);
                    in.take ((size_t) numControls * 4, "variant values");
                }
            }
        }
        catch (const Malformed& problem)
        {
            throw Malformed (context (problem.what()));
        }
    }
} // namespace

juce::String SynthDefChecker::findProblem (const void* data, size_t size) const
{
    if (data == nullptr)
        return "no data";

    Reader in (static_cast<const uint8_t*> (data), size);

    try
    {
        if (in.u32 ("file header") != fileMagic)
            return "not a synth definition file (no SCgf header)";

        const Layout layout { in.i32 ("version") };

        if (layout.version < 0 || layout.version > 2)
            return "version " + juce::String (layout.version) + " not supported";

        const int32_t numDefinitions = in.u16 ("definition count");

        for (int32_t i = 0; i < numDefinitions; ++i)
            checkDefinition (in, layout, knownUnit);
    }
    catch (const Malformed& problem)
    {
        return problem.what();
    }

    return {};
}
