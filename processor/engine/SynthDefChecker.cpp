/*
 * Checks the bytes of a synth definition file before the server loads them, and returns the first
 * problem as text or an empty string. A bounds-checked big-endian Reader walks the header and
 * version, then each definition in turn: constants, controls, control names, units and, from
 * version 1, variants. Layout chooses 16-bit or 32-bit fields by version. Every failure throws
 * Malformed; checkDefinition adds the definition's name to it, and findProblem catches it and
 * returns its text. Each unit's inputs must name a constant or an earlier unit's output, its
 * outputs must run at its own rate, and checkWiring then applies the rule its class has in
 * UnitWirings.
 */
#include "SynthDefChecker.h"

#include "UnitWiring.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace
{
    // The header is compared as one big-endian word read by u32.
    constexpr uint32_t fileMagic = 0x53436766; // "SCgf"
    // checkRate accepts the rates 0 to this value and refuses everything else.
    constexpr int8_t highestRate = 3;          // demand

    /** Thrown by the reader below with the first problem found. */
    struct Malformed : std::runtime_error
    {
        // The text is kept as a std::string so that what() can return it to findProblem.
        explicit Malformed (const juce::String& text) : std::runtime_error (text.toStdString()) {}
    };

    /** A bounds-checked big-endian reader over the definition bytes. */
    class Reader
    {
    public:
        // The reader keeps only the pointer, so the caller's bytes must stay alive while it reads.
        Reader (const uint8_t* d, size_t s) : data (d), size (s) {}

        size_t remaining() const noexcept { return size - position; }

        const uint8_t* take (size_t count, const char* what)
        {
            // The count is compared with what remains rather than added to the position, so a huge
            // count cannot wrap the sum and slip past the check.
            if (count > remaining())
                throw Malformed (juce::String (what) + " runs past the end of the data");

            const auto* start = data + position;
            position += count;
            return start;
        }

        uint32_t u32 (const char* what)
        {
            const auto* b = take (4, what);
            // Most significant byte first: the bytes 00 00 01 02 give 258.
            return ((uint32_t) b[0] << 24) | ((uint32_t) b[1] << 16) | ((uint32_t) b[2] << 8) | b[3];
        }

        // Keeps the same bits: FF FF FF FF reads as -1.
        int32_t i32 (const char* what) { return (int32_t) u32 (what); }

        int16_t i16 (const char* what)
        {
            const auto* b = take (2, what);
            return (int16_t) (((uint16_t) b[0] << 8) | b[1]);
        }

        // The signed read is reinterpreted: FF FE gives 65534, so a 16-bit count reaches 65535 and
        // is never negative.
        uint16_t u16 (const char* what) { return (uint16_t) i16 (what); }

        int8_t i8 (const char* what) { return (int8_t) *take (1, what); }

        juce::String name (const char* what, int maxLength)
        {
            // The length is one unsigned byte, so it lies between 0 and 255.
            const int length = *take (1, what);

            if (length > maxLength)
                throw Malformed (juce::String (what) + " is longer than " + juce::String (maxLength) + " bytes");

            const auto* chars = take ((size_t) length, what);
            // Decoded with an explicit length, so no terminating zero is needed in the data.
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

        // Version 2 widens counts and indices to 32 bits; variants appear from version 1.
        bool wide() const noexcept { return version >= 2; }
        bool hasVariants() const noexcept { return version >= 1; }

        // Signed in every version, so the -1 that marks a constant reads as -1 in 16 bits as well.
        int32_t inputIndex (Reader& in, const char* what) const { return wide() ? in.i32 (what) : in.i16 (what); }

        // In versions 0 and 1 this gives 0 to 65535; in version 2 a value above 0x7fffffff comes
        // back negative, which the callers refuse.
        int32_t unsignedIndex (Reader& in, const char* what) const { return wide() ? in.i32 (what) : in.u16 (what); }

        // A count must be non-negative and its items, each at least itemSize bytes, must fit.
        int32_t count (Reader& in, const char* what, size_t itemSize) const
        {
            const int32_t n = unsignedIndex (in, what);

            if (n < 0)
                throw Malformed (juce::String (what) + " is negative");

            // The product is taken in 64 bits so it cannot overflow: 1000 constants at 4 bytes
            // need 4000 bytes left. This is only a lower bound; later takes still check each item.
            if ((uint64_t) n * itemSize > in.remaining())
                throw Malformed (juce::String (what) + " (" + juce::String (n) + ") runs past the end of the data");

            return n;
        }

        // The width of one count or index field in this version.
        size_t indexSize() const noexcept { return wide() ? 4 : 2; }
    };

    void checkRate (int8_t rate, const char* what)
    {
        // The rate is signed, so a stored byte FF reads as -1 and is refused just as 4 is.
        if (rate < 0 || rate > highestRate)
            throw Malformed (juce::String (what) + " " + juce::String (rate) + " is not a calculation rate");
    }

    constexpr int8_t audioRate = 2;
    constexpr int8_t scalarRate = 0;
    constexpr int64_t largestPoolRequest = 0x7fffffff; // the pool and the units count bytes in an int
    constexpr int64_t localBufAlignment = 128;         // what LocalBuf adds to its request
    constexpr int64_t localBufRecordBytes = 64;        // at least the server's buffer record

    // Indexed by a rate only after checkRate has passed it, so the index is always 0 to 3.
    const char* const rateNames[] = { "scalar", "control", "audio", "demand" };

    // GVerb's delay lines hold rate * largest room / 340 + 1000 samples each; the bound
    // keeps that inside the pool's int at any rate up to 768 kHz.
    constexpr double highestSampleRate = 768000.0;
    constexpr double gverbSoundSpeed = 340.0;
    // The input that the roomSize rule reads as the largest room.
    constexpr int gverbMaxRoomInput = 9;

    /** One unit as read, with the rate of each of its inputs (a constant is scalar). */
    struct UnitInfo
    {
        // The unit's position in the definition, used to name it in messages.
        int32_t index;
        juce::String className;
        int8_t rate;
        int16_t specialIndex;
        std::vector<int8_t> inputRates;
        // Parallel to inputRates, one entry per input.
        std::vector<int32_t> constantInputs; // the constant's index, or -1 for a unit's output
        int32_t numOutputs;
    };

    // (2, 2) gives "2", (1, 3) gives "1 to 3", and (1, unbounded) gives "1 or more".
    juce::String countText (int32_t low, int32_t high)
    {
        if (high == UnitWiring::unbounded)
            return juce::String (low) + " or more";
        return low == high ? juce::String (low) : juce::String (low) + " to " + juce::String (high);
    }

    /** Refuses a unit that is not wired as it expects. Units without a known wiring (those
        of plug-in files) are held only to what every unit needs.
    */
    void checkWiring (const UnitInfo& unit, int32_t numControls, const std::vector<float>& constants)
    {
        const auto where = "unit " + juce::String (unit.index) + " (" + unit.className + ")";
        // Looked up by class name; a null result means the class has no entry in the table.
        const auto* wiring = UnitWirings::find (unit.className.toStdString());

        // A class without an entry still had its indices, rates and counts checked by
        // checkDefinition.
        if (wiring == nullptr)
            return;

        // One bit per rate: an audio-rate unit needs bit 2, the value 4, set in the mask.
        if ((wiring->rates & (1 << unit.rate)) == 0)
            throw Malformed (where + " does not run at " + rateNames[unit.rate] + " rate");

        const auto numInputs = (int32_t) unit.inputRates.size();

        if (numInputs < wiring->minInputs ||
            (wiring->maxInputs != UnitWiring::unbounded && numInputs > wiring->maxInputs))
            throw Malformed (where + " has " + juce::String (numInputs) + " inputs, not " +
                             countText (wiring->minInputs, wiring->maxInputs));

        if (unit.numOutputs < wiring->minOutputs ||
            (wiring->maxOutputs != UnitWiring::unbounded && unit.numOutputs > wiring->maxOutputs))
            throw Malformed (where + " has " + juce::String (unit.numOutputs) + " outputs, not " +
                             countText (wiring->minOutputs, wiring->maxOutputs));

        // A unit reading a one-sample control wire or a constant as an audio buffer reads
        // past it (Out's vector loads fault on it).
        for (int32_t i = 0; i < numInputs; ++i)
            if (unit.inputRates[(size_t) i] != audioRate && wiring->needsAudioInput (i, unit.rate))
                throw Malformed (where + " runs at " + rateNames[unit.rate] + " rate but its input " +
                                 juce::String (i) + " does not run at audio rate");

        // A constant is widened from float to double. An input fed by a unit has no value before
        // the synth runs, so a rule that needs a number refuses it.
        const auto constantInput = [&] (int i) -> double
        {
            const auto c = unit.constantInputs[(size_t) i];

            if (c < 0)
                throw Malformed (where + " takes its sizes and counts from constants only");

            return constants[(size_t) c];
        };

        // The constant at input @p at counts the inputs after it; returns the index past them.
        const auto countedFrom = [&] (int32_t at) -> int32_t
        {
            if (at >= numInputs)
                throw Malformed (where + " has no input " + juce::String (at) + " to count the inputs after it");

            const double count = constantInput (at);
            // The inputs that follow `at`: with 8 inputs and at = 3, 4 follow.
            const int32_t after = numInputs - at - 1;

            // Written in negated form so that a NaN count fails as well. With count 4 and 4 inputs
            // after it, the result is 3 + 1 + 4 = 8; a fractional count is truncated, so 2.5 at
            // input 3 gives 6.
            if (! (count >= 0.0 && count <= (double) after))
                throw Malformed (where + " counts " + juce::String (count) + " inputs after its input " +
                                 juce::String (at) + ", which has " + juce::String (after) + " after it");

            return at + 1 + (int32_t) count;
        };

        switch (wiring->rule)
        {
            case UnitWiring::Rule::none:
                break;

            case UnitWiring::Rule::operatorRate:
            case UnitWiring::Rule::sortedSum:
            {
                // The unit must run at the highest rate among its inputs: a control input together
                // with an audio input requires an audio-rate unit.
                const auto highest = *std::max_element (unit.inputRates.begin(), unit.inputRates.end());

                if (unit.rate != highest)
                    throw Malformed (where + " runs at " + rateNames[unit.rate] + " rate, its inputs at " +
                                     rateNames[highest]);

                // At audio rate the inputs must not rise in rate: audio, audio, control passes,
                // but control then audio is refused.
                if (wiring->rule == UnitWiring::Rule::sortedSum && unit.rate == audioRate)
                    for (int32_t i = 1; i < numInputs; ++i)
                        if (unit.inputRates[(size_t) i] > unit.inputRates[(size_t) i - 1])
                            throw Malformed (where + " runs at audio rate with its input " + juce::String (i) +
                                             " at a higher rate than the one before it");
                break;
            }

            case UnitWiring::Rule::lagControls:
                // One lag time is needed for each control that is output.
                if (numInputs != unit.numOutputs)
                    throw Malformed (where + " has " + juce::String (numInputs) + " lag times for " +
                                     juce::String (unit.numOutputs) + " controls");
                // Lagged controls must also keep their outputs within the control range, which is
                // checked in the next case.
                [[fallthrough]];

            case UnitWiring::Rule::controls:
                // specialIndex is the first control the unit outputs: index 5 with 3 outputs uses
                // controls 5 to 7, so at least 8 controls are needed. The sum is widened so it
                // cannot wrap.
                if (unit.specialIndex < 0 || (int64_t) unit.specialIndex + unit.numOutputs > numControls)
                    throw Malformed (where + " outputs controls " + juce::String (unit.specialIndex) + " to " +
                                     juce::String ((int64_t) unit.specialIndex + unit.numOutputs - 1) + " of " +
                                     juce::String (numControls));
                break;

            case UnitWiring::Rule::localBuf:
            {
                const double channels = constantInput (0), frames = constantInput (1);

                // Each sample takes 4 bytes, plus the alignment LocalBuf adds: 2 channels of
                // 1,000,000 frames request 8,000,128 bytes and pass. NaN fails through the negated
                // test.
                if (! (channels >= 1.0 && frames >= 1.0 &&
                       channels * frames * 4.0 + (double) localBufAlignment <= (double) largestPoolRequest))
                    throw Malformed (where + " asks for " + juce::String (channels) + " channels of " +
                                     juce::String (frames) + " frames");
                break;
            }

            case UnitWiring::Rule::label:
                // Only the count at input 3 is checked; the returned index is not needed.
                countedFrom (3);
                break;

            case UnitWiring::Rule::weights:
                countedFrom (1);
                break;

            case UnitWiring::Rule::setValues:
                countedFrom (2);
                break;

            case UnitWiring::Rule::packedBins:
            {
                // This also proves that inputs 2 and 3 exist, because at least 6 inputs are needed
                // to count from input 5.
                countedFrom (5);
                const double first = constantInput (2), last = constantInput (3);
                // Every input after the first six counts as a packed value.
                const double values = (double) (numInputs - 6);

                // A magnitude and a phase per bin from the first to the last.
                if (! (first >= 0.0 && last >= first && last < (double) largestPoolRequest &&
                       2.0 * (std::floor (last) - std::floor (first) + 1.0) <= values))
                    throw Malformed (where + " packs bins " + juce::String (first) + " to " + juce::String (last) +
                                     " from " + juce::String (values) + " values");
                break;
            }

            case UnitWiring::Rule::replyName:
                countedFrom (2);
                break;

            case UnitWiring::Rule::peakReply:
                // The inner call returns the index just past the first counted group, and that
                // input holds the second count. If input 3 holds 2, inputs 4 and 5 form the group
                // and input 6 counts the inputs after it.
                countedFrom (countedFrom (3));
                break;

            case UnitWiring::Rule::roomSize:
            {
                // A control's value is not known here; the front end passes a number.
                if (unit.constantInputs[(size_t) gverbMaxRoomInput] < 0)
                    break;

                const double room = constantInput (gverbMaxRoomInput);
                // At 768 kHz a room of 300 metres gives 768000 * 300 / 340 + 1000, about 678,635
                // samples or 2.7 MB. Rooms above roughly 237,676 metres exceed the pool's int.
                const double samples = highestSampleRate * room / gverbSoundSpeed + 1000.0;

                if (! (room >= 0.0 && samples * 4.0 <= (double) largestPoolRequest))
                    throw Malformed (where + " asks for delay lines of a room of " + juce::String (room) + " metres");
                break;
            }

            case UnitWiring::Rule::medianLength:
            {
                // A length fed by a unit is not known here and passes.
                if (unit.constantInputs[0] < 0)
                    break;

                const double length = constantInput (0);

                // 0.5, a negative length or NaN is refused.
                if (! (length >= 1.0))
                    throw Malformed (where + " has a length of " + juce::String (length) + ", not 1 or more");
                break;
            }

            case UnitWiring::Rule::envelopeStages:
            {
                // Input 3 counts the stages; each stage takes 4 inputs after the first 5, so 3
                // stages need at least 17 inputs.
                const double stages = constantInput (3);

                if (! (stages >= 0.0 && 5.0 + 4.0 * std::floor (stages) <= (double) numInputs))
                    throw Malformed (where + " has " + juce::String (stages) + " stages in " +
                                     juce::String (numInputs) + " inputs");
                break;
            }

            case UnitWiring::Rule::demandOutputs:
                // One output is needed for each input after the first two.
                if (unit.numOutputs != numInputs - 2)
                    throw Malformed (where + " has " + juce::String (unit.numOutputs) + " outputs for " +
                                     juce::String (numInputs - 2) + " demand inputs");
                break;

            case UnitWiring::Rule::maxLocalBufs:
            {
                const double count = constantInput (0);

                // The count plus one records of 64 bytes must fit in the pool's int, which allows
                // counts up to 33,554,430.
                if (! (count >= 0.0 && (count + 1.0) * (double) localBufRecordBytes <= (double) largestPoolRequest))
                    throw Malformed (where + " asks for " + juce::String (count) + " local buffers");
                break;
            }
        }
    }

    // Reads one whole definition and leaves the reader at the start of the next, so every field
    // must be consumed even when its value is not checked.
    void checkDefinition (Reader& in, const Layout& layout, const SynthDefChecker::UnitLookup& knownUnit)
    {
        const auto defName = in.name ("definition name", SynthDefChecker::maxDefinitionNameLength);
        // The name is read outside the try block, so a problem with the name itself reaches
        // findProblem without this prefix.
        const auto context = [&defName] (const juce::String& text) { return "'" + defName + "': " + text; };

        try
        {
            const int32_t numConstants = layout.count (in, "constant count", 4);
            // The count already proved that these bytes are present, so this take cannot fail.
            const auto* constantBytes = in.take ((size_t) numConstants * 4, "constants");
            std::vector<float> constants ((size_t) numConstants);

            for (size_t c = 0; c < constants.size(); ++c)
            {
                const auto* b = constantBytes + 4 * c;
                // The same big-endian assembly as u32. memcpy moves the bits into the float
                // unchanged.
                const uint32_t bits = ((uint32_t) b[0] << 24) | ((uint32_t) b[1] << 16) | ((uint32_t) b[2] << 8) | b[3];
                std::memcpy (&constants[c], &bits, 4);
            }

            const int32_t numControls = layout.count (in, "control count", 4);
            // Control values are skipped; later checks need only their count.
            in.take ((size_t) numControls * 4, "control values");

            // Each name needs at least its length byte and its index.
            const int32_t numNames = layout.count (in, "control name count", 1 + layout.indexSize());

            for (int32_t i = 0; i < numNames; ++i)
            {
                in.name ("control name", SynthDefChecker::maxShortNameLength);
                const int32_t index = layout.unsignedIndex (in, "control name index");

                // The server sizes each named control from the next name's index.
                if (index < 0 || index >= numControls)
                    throw Malformed ("control name index " + juce::String (index) + " is outside the " +
                                     juce::String (numControls) + " controls");
            }

            // The smallest unit: a one-byte name length, a rate byte, two counts and a 16-bit
            // special index. That is 8 bytes in versions 0 and 1 and 12 in version 2.
            const size_t minimalUnit = 1 + 1 + 2 * layout.indexSize() + 2;
            const int32_t numUnits = layout.count (in, "unit count", minimalUnit);
            // Both vectors are indexed by unit number and grow only after a unit passes, so a unit
            // can find only earlier units in them.
            std::vector<int32_t> outputsOfUnit;
            std::vector<int8_t> rateOfUnit;
            outputsOfUnit.reserve ((size_t) numUnits);
            rateOfUnit.reserve ((size_t) numUnits);

            for (int32_t u = 0; u < numUnits; ++u)
            {
                UnitInfo unit;
                unit.index = u;
                unit.className = in.name ("unit class name", SynthDefChecker::maxShortNameLength);
                const auto& className = unit.className;

                // An empty lookup checks no class names.
                if (knownUnit && ! knownUnit (className))
                    throw Malformed ("UGen '" + className + "' not installed");

                unit.rate = in.i8 ("unit rate");
                checkRate (unit.rate, "unit rate");
                // Each input holds two indices.
                const int32_t numInputs = layout.count (in, "input count", 2 * layout.indexSize());
                // An item size of 0 checks only the sign; the outputs' bytes are checked once the
                // inputs have been read.
                const int32_t numOutputs = layout.count (in, "output count", 0);
                unit.numOutputs = numOutputs;
                // The special index is 16 bits in every version.
                unit.specialIndex = in.i16 ("special index");
                unit.inputRates.reserve ((size_t) numInputs);
                unit.constantInputs.reserve ((size_t) numInputs);

                for (int32_t i = 0; i < numInputs; ++i)
                {
                    const int32_t fromUnit = layout.inputIndex (in, "input unit");
                    const int32_t fromOutput = layout.inputIndex (in, "input index");

                    // -1 marks a constant, and the second index then selects which constant.
                    if (fromUnit == -1)
                    {
                        if (fromOutput < 0 || fromOutput >= numConstants)
                            throw Malformed ("unit " + juce::String (u) + " reads constant " +
                                             juce::String (fromOutput) + " of " + juce::String (numConstants));
                    }
                    else if (fromUnit < 0 || fromUnit >= u)
                    {
                        // Units are stored in calculation order: an input comes from an earlier unit.
                        throw Malformed ("unit " + juce::String (u) + " reads unit " + juce::String (fromUnit) +
                                         ", which does not come before it");
                    }
                    else if (fromOutput < 0 || fromOutput >= outputsOfUnit[(size_t) fromUnit])
                    {
                        // A valid fromUnit is always an earlier unit, so its entry in
                        // outputsOfUnit exists.
                        throw Malformed ("unit " + juce::String (u) + " reads output " + juce::String (fromOutput) +
                                         " of unit " + juce::String (fromUnit) + ", which has " +
                                         juce::String (outputsOfUnit[(size_t) fromUnit]));
                    }

                    // Every output runs at its unit's rate (checked below).
                    unit.inputRates.push_back (fromUnit == -1 ? scalarRate : rateOfUnit[(size_t) fromUnit]);
                    // Only constants keep an index here; unit-fed inputs store -1, which
                    // constantInput refuses.
                    unit.constantInputs.push_back (fromUnit == -1 ? fromOutput : -1);
                }

                // Each output takes one rate byte.
                if ((size_t) numOutputs > in.remaining())
                    throw Malformed ("output count (" + juce::String (numOutputs) + ") runs past the end of the data");

                for (int32_t o = 0; o < numOutputs; ++o)
                {
                    const auto outputRate = in.i8 ("output rate");
                    checkRate (outputRate, "output rate");

                    // The server sizes an output's buffer by the output's rate and the unit
                    // writes it at its own.
                    if (outputRate != unit.rate)
                        throw Malformed ("unit " + juce::String (u) + " (" + className + ") runs at " +
                                         rateNames[unit.rate] + " rate but its output " + juce::String (o) + " at " +
                                         rateNames[outputRate]);
                }

                // This runs after the outputs are read, so checkWiring sees the full input and
                // output counts.
                checkWiring (unit, numControls, constants);
                outputsOfUnit.push_back (numOutputs);
                // Later units take this as the rate of every output of this unit, which the loop
                // above has proved.
                rateOfUnit.push_back (unit.rate);
            }

            if (layout.hasVariants())
            {
                // The variant count is 16 bits even in version 2.
                const int32_t numVariants = in.u16 ("variant count");

                for (int32_t v = 0; v < numVariants; ++v)
                {
                    in.name ("variant name", SynthDefChecker::maxDefinitionNameLength);
                    // Each variant holds one value for every control.
                    in.take ((size_t) numControls * 4, "variant values");
                }
            }
        }
        catch (const Malformed& problem)
        {
            // The definition's name is put in front of the problem, as in "'sine': unit 2 reads
            // unit 5, which does not come before it".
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
        // A file shorter than four bytes throws instead and returns the reader's message.
        if (in.u32 ("file header") != fileMagic)
            return "not a synth definition file (no SCgf header)";

        // The version is read before it is checked, so the layout is built from whatever is
        // stored.
        const Layout layout{ in.i32 ("version") };

        // Versions 0, 1 and 2 are the only ones accepted.
        if (layout.version < 0 || layout.version > 2)
            return "version " + juce::String (layout.version) + " not supported";

        // A 16-bit count; with zero definitions the check passes with no further reads.
        const int32_t numDefinitions = in.u16 ("definition count");

        // Definitions are read back to back, each starting where the previous one ended.
        for (int32_t i = 0; i < numDefinitions; ++i)
            checkDefinition (in, layout, knownUnit);
    }
    catch (const Malformed& problem)
    {
        // The first problem ends the whole check; any later definitions are not read.
        return problem.what();
    }

    // An empty result means no problem was found; bytes after the last definition are not
    // examined.
    return {};
}
