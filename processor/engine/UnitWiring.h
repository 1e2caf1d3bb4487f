#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/** What a unit generator expects of its place in a synth definition: the rates it runs
    at, how many inputs and outputs it has, and which inputs must be audio. The server's
    unit code trusts all of it: an input it reads that is not there, an output it writes
    that is not there, or a one-sample control wire read as an audio buffer reads or writes
    outside the graph's memory; an init-only unit at audio rate has no calc function.

    Most entries are written at build time from the server's class library (what its front
    end makes), the Kel and mouse units declare their own, and the units whose wiring the
    class library cannot say have rules of their own.
*/
struct UnitWiring
{
    /** Rules beyond the counts and rates. */
    enum class Rule : uint8_t
    {
        none,
        operatorRate,   ///< runs at the highest rate of its inputs (the operators, MulAdd)
        sortedSum,      ///< as operatorRate, and at audio rate its inputs come in falling rate (Sum3, Sum4)
        controls,       ///< outputs the controls from its special index on, which must exist
        lagControls,    ///< as controls, with one lag time input per output
        localBuf,       ///< constant channel and frame counts whose samples the pool can be asked for
        maxLocalBufs,   ///< a constant count of local buffers
        label,          ///< the constant at input 3 counts the label's characters after it (Poll, Dpoll)
        replyName,      ///< the constant at input 2 counts the name's characters after it (SendReply)
        peakReply,      ///< counted signals from input 4, then a counted name (SendPeakRMS)
        roomSize,       ///< a constant largest room whose delay lines the pool can be asked for (GVerb)
        medianLength,   ///< a constant length of at least 1 (Median)
        envelopeStages, ///< the constant at input 3 counts the stages, four inputs each after input 4 (IEnvGen)
        demandOutputs,  ///< one output for each input after the trigger and the reset (Demand)
        weights,        ///< the constant at input 1 counts the weights after it (Dwrand)
        setValues,      ///< the constant at input 2 counts the values after it (SetBuf)
        packedBins      ///< constant first and last bins whose values the inputs after input 5 hold (PackFFT)
    };

    static constexpr int32_t unbounded = -1;

    const char* name;
    uint8_t rates; ///< bit r set: the unit may run at calculation rate r (0 scalar to 3 demand)
    int32_t minInputs;
    int32_t maxInputs; ///< unbounded: any number from minInputs on
    int32_t minOutputs;
    int32_t maxOutputs;  ///< unbounded: any number from minOutputs on
    int32_t audioInputs; ///< leading inputs that must run at audio rate when the unit does
    Rule rule = Rule::none;
    uint32_t audioInputMask = 0; ///< bit i: input i, too, must run at audio rate when the unit does
    int32_t audioInputsFrom =
        unbounded;                 ///< unless unbounded: so must every input from this one on (the channels of Out)
    bool audioAtEveryRate = false; ///< those inputs are read as audio whatever rate the unit runs at (T2K)

    /** Whether the unit, running at @p unitRate (0 scalar to 3 demand), reads its input
        @p input as an audio buffer, so that any other rate there reads past the wire. */
    constexpr bool needsAudioInput (int32_t input, int unitRate) const noexcept
    {
        if (unitRate != 2 && ! audioAtEveryRate)
            return false;

        return input < audioInputs || (input < 32 && (audioInputMask & (1u << input)) != 0) ||
               (audioInputsFrom != unbounded && input >= audioInputsFrom);
    }
};

/** The wiring of every unit class the system knows. */
namespace UnitWirings
{
    /** The wiring of @p className, or nullptr when none is known (a unit of a plug-in file). */
    const UnitWiring* find (std::string_view className);

    /** Adds the wirings of units defined outside the server's groups; the array must live
        as long as the process. A later declaration of a name replaces an earlier one.
    */
    bool declare (const UnitWiring* wirings, size_t count);

    /** The names of all classes with a wiring, sorted. */
    std::vector<std::string> names();

    /** Rate bits. */
    constexpr uint8_t scalar = 1, control = 2, audio = 4, demand = 8;
} // namespace UnitWirings
