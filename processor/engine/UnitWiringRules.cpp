#include "UnitWiringRules.h"

namespace
{
    using Rule = UnitWiring::Rule;
    constexpr auto any = UnitWiring::unbounded;
    constexpr uint8_t allRates = UnitWirings::scalar | UnitWirings::control | UnitWirings::audio | UnitWirings::demand;
} // namespace

namespace UnitWiringRules
{
    // The front end gives an operator the highest rate of its inputs; the server chooses
    // its calc function from that rate and reads every input at it. At audio rate MulAdd,
    // Sum3 and Sum4 read their first input as audio whatever its rate, and the front end
    // puts an audio input first (MulAdd swaps its input and factor, the sums sort theirs).
    // The sums' audio-rate constructors have calc functions only for inputs in falling
    // rate, as the front end sorts them; any other order leaves them without one.
    const UnitWiring table[] = {
        { "BinaryOpUGen", allRates, 2, 2, 1, 1, 0, Rule::operatorRate },
        { "UnaryOpUGen", allRates, 1, 1, 1, 1, 0, Rule::operatorRate },
        { "MulAdd", allRates, 3, 3, 1, 1, 1, Rule::operatorRate },
        { "Sum3", allRates, 3, 3, 1, 1, 1, Rule::sortedSum },
        { "Sum4", allRates, 4, 4, 1, 1, 1, Rule::sortedSum },

        // One output per control, from the control numbered by the special index on.
        { "Control", UnitWirings::scalar | UnitWirings::control, 0, 0, 1, any, 0, Rule::controls },
        { "TrigControl", UnitWirings::scalar | UnitWirings::control, 0, 0, 1, any, 0, Rule::controls },
        { "AudioControl", UnitWirings::audio, 0, 0, 1, any, 0, Rule::controls },
        { "LagControl", UnitWirings::control, 1, any, 1, any, 0, Rule::lagControls },

        // Read once by the constructor, which multiplies them in an int; the front end adds
        // the definition's MaxLocalBufs as a third input.
        { "LocalBuf", UnitWirings::scalar, 2, 3, 1, 1, 0, Rule::localBuf },
        { "MaxLocalBufs", UnitWirings::scalar, 1, 1, 1, 1, 0, Rule::maxLocalBufs },

        // A constant counts the inputs after it, which the constructor reads without looking
        // at how many there are.
        { "Poll", UnitWirings::scalar | UnitWirings::control | UnitWirings::audio, 4, any, 1, 1, 1, Rule::label },
        { "Dpoll", UnitWirings::demand, 4, any, 1, 1, 0, Rule::label },
        { "SendReply", UnitWirings::scalar | UnitWirings::control | UnitWirings::audio, 3, any, 0, 0, 0,
          Rule::replyName },
        { "SendPeakRMS", UnitWirings::control | UnitWirings::audio, 5, any, 0, 0, 0, Rule::peakReply },

        // Read once by the constructor, which sizes its delay lines from it in an int.
        { "GVerb", UnitWirings::audio, 10, 10, 2, 2, 1, Rule::roomSize },

        // The constructor clips the length to 0 to 31; a length of 0 sends its sorting loop
        // off the front of its arrays. Its input 1 must be audio at audio rate.
        { "Median", UnitWirings::control | UnitWirings::audio, 2, 2, 1, 1, 0, Rule::medianLength, 0x2 },

        // The constructor reads the first segment's level and shape (inputs 9 and 11)
        // without looking at how many inputs there are.
        { "EnvGen", UnitWirings::control | UnitWirings::audio, 12, any, 1, 1, 0 },

        // The constructor copies as many stages as its input 3 says, four inputs each after
        // input 4, without looking at how many inputs there are.
        { "IEnvGen", UnitWirings::control | UnitWirings::audio, 5, any, 1, 1, 0, Rule::envelopeStages },

        // One output per demand input after the trigger and the reset: the calculation keeps
        // a value for each such input in an array of one per output.
        { "Demand", UnitWirings::control | UnitWirings::audio, 2, any, 0, any, 1, Rule::demandOutputs },

        // A constant counts the inputs after it, which the code reads (Dwrand as weights,
        // SetBuf as values, written from the offset on) without looking at how many there are.
        { "Dwrand", UnitWirings::demand, 2, any, 1, 1, 0, Rule::weights },
        { "SetBuf", UnitWirings::scalar, 3, any, 1, 1, 0, Rule::setValues },

        // Bins from constants, read once by the constructor: the first decides where it
        // writes in the spectrum, the last how many inputs it reads.
        { "PackFFT", UnitWirings::control, 6, any, 1, 1, 0, Rule::packedBins },

        // The calculation keeps one output pointer (and Warp1 one grain list) per output in
        // arrays of 16.
        { "TGrains", UnitWirings::audio, 8, 8, 1, 16, 0 },
        { "Warp1", UnitWirings::audio, 8, 8, 1, 16, 0 },

        // The convolution units read their signals (and Convolution its kernel) as audio at
        // audio rate, whatever the front end's checks let through.
        { "Convolution", UnitWirings::audio, 3, 3, 1, 1, 2 },
        { "Convolution2", UnitWirings::audio, 4, 4, 1, 1, 1 },
        { "Convolution2L", UnitWirings::audio, 5, 5, 1, 1, 1 },
        { "StereoConvolution2L", UnitWirings::audio, 6, 6, 2, 2, 1 },
        { "Convolution3", UnitWirings::control | UnitWirings::audio, 4, 4, 1, 1, 1 },

        // At audio rate the calculation reads input 0 as audio whatever its rate (the
        // vector clip faults on a constant's wire); the front end takes any rate there.
        { "Clip", UnitWirings::scalar | UnitWirings::control | UnitWirings::audio, 3, 3, 1, 1, 1 },
        { "Wrap", UnitWirings::scalar | UnitWirings::control | UnitWirings::audio, 3, 3, 1, 1, 1 },
        { "Fold", UnitWirings::scalar | UnitWirings::control | UnitWirings::audio, 3, 3, 1, 1, 1 },
        { "InRange", UnitWirings::scalar | UnitWirings::control | UnitWirings::audio, 3, 3, 1, 1, 1 },

        // At audio rate the tap writer copies a block of input 1 with an aligned vector copy
        // (a constant's or a control's wire faults it); the front end makes that input audio.
        { "DelTapWr", UnitWirings::control | UnitWirings::audio, 2, 2, 1, 1, 0, Rule::none, 0x2 },

        // Units the server registers and the front end never makes, as their code reads them.
        { "Dstutter", UnitWirings::demand, 2, 2, 1, 1, 0 }, // Ddup under its old name
        { "Flip", UnitWirings::control | UnitWirings::audio, 1, 1, 1, 1, 1 },
        { "Unwrap", UnitWirings::control | UnitWirings::audio, 3, 3, 1, 1, 1 },
        { "GrainTap", UnitWirings::audio, 6, 6, 1, 1, 0 },
        { "UnitCmdDemo", UnitWirings::scalar | UnitWirings::control | UnitWirings::audio, 0, any, 1, 1, 0 },
    };

    const size_t tableSize = sizeof (table) / sizeof (table[0]);
} // namespace UnitWiringRules
