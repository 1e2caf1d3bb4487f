#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

/** Builds synth definitions in the server's binary form (SCgf, version 2) in code, so that
    tests can make their fixtures without opaque files.

    A definition is a list of constants, named controls and units. Units refer to their
    inputs as constants or as outputs of earlier units:

        SynthDefWriter def ("sine");
        auto controls = def.addControls ({ { "freq", 440.0f }, { "amp", 0.1f } });
        auto sine = def.addUnit ("SinOsc", SynthDefWriter::audio, { controls[0], def.constant (0.0f) }, 1);
        auto scaled = def.addUnit ("BinaryOpUGen", SynthDefWriter::audio, { def.output (sine), controls[1] }, 1,
                                   SynthDefWriter::multiply);
        def.addUnit ("Out", SynthDefWriter::audio, { def.constant (0.0f), def.output (scaled) }, 0);
        def.writeToFile ("/tmp/defs/sine.scsyndef");
*/
class SynthDefWriter
{
public:
    //==============================================================================
    /** Calculation rates as the server numbers them. */
    enum Rate : int8_t
    {
        scalar = 0,
        control = 1,
        audio = 2,
        demand = 3
    };

    /** Special indices of BinaryOpUGen that tests use. */
    enum BinaryOperator : int16_t
    {
        add = 0,
        subtract = 1,
        multiply = 2
    };

    /** One unit input: a constant (unit -1, index of the constant) or a unit's output. */
    struct Input
    {
        int32_t unit = -1;
        int32_t index = 0;
    };

    //==============================================================================
    explicit SynthDefWriter (std::string definitionName);

    /** The input that reads @p value; equal values share one constant. */
    Input constant (float value);

    /** Adds named controls with their defaults and one unit that outputs them ("Control"
        for control rate, "AudioControl" for audio rate, "TrigControl" for triggers given
        as demand here). Returns one input per control, in order.
    */
    std::vector<Input> addControls (const std::vector<std::pair<std::string, float>>& namesAndDefaults,
                                    Rate rate = control);

    /** Adds a unit; every output gets the unit's rate. Returns the unit's index. */
    int addUnit (const std::string& className, Rate rate, const std::vector<Input>& inputs, int numOutputs,
                 int16_t specialIndex = 0);

    /** The input that reads output @p outputIndex of unit @p unitIndex. */
    static Input output (int unitIndex, int outputIndex = 0) { return { unitIndex, outputIndex }; }

    /** Writes the control names in the order of @p names (each a name given to
        addControls) rather than by index, as the front end writes a definition whose
        arguments are not in rate order. Throws for a name that is not a control's.
    */
    void writeControlNamesInOrder (const std::vector<std::string>& names);

    /** Adds a variant: a name and a value for every control. */
    void addVariant (const std::string& variantName, const std::vector<float>& controlValues);

    //==============================================================================
    /** This definition as the body of a definition file (without the file header). */
    std::vector<uint8_t> buildDefinition() const;

    /** A complete file holding @p definitions. */
    static std::vector<uint8_t> buildFile (const std::vector<SynthDefWriter>& definitions);

    /** A complete file holding only this definition. */
    std::vector<uint8_t> build() const { return buildFile ({ *this }); }

    /** Writes build() to @p path, creating nothing else; returns false on failure. */
    bool writeToFile (const std::string& path) const;

    const std::string& getName() const noexcept { return name; }
    int getNumControls() const noexcept { return (int) controlDefaults.size(); }

private:
    struct Unit
    {
        std::string className;
        Rate rate;
        std::vector<Input> inputs;
        int numOutputs;
        int16_t specialIndex;
    };

    std::string name;
    std::vector<float> constants;
    std::vector<float> controlDefaults;
    std::vector<std::pair<std::string, int32_t>> controlNames;
    std::vector<Unit> units;
    std::vector<std::pair<std::string, std::vector<float>>> variants;
};
