/*
 * Turns a sweep case into text: formName and rateName give the short word for a form or a rate
 * number, caseKey joins a case's unit, operator, rate, counts, buffer channels and settings into
 * one compact key, and describeCase spells the same case out for a failure line. Both read the
 * unit through the case's unit index, which has to lie within units.
 */
#include "SweepCase.h"

const char* formName (SweepForm form)
{
    switch (form)
    {
        case SweepForm::constant: return "constant";
        case SweepForm::control: return "control";
        case SweepForm::audio: return "audio";
    }

    return "?";
}

const char* rateName (int rate)
{
    static const char* const names[] = { "ir", "kr", "ar", "dr" };
    // Rates 0 to 3 index the table in scalar, control, audio, demand order; any other number,
    // negative ones included, gives "?".
    return rate >= 0 && rate < 4 ? names[rate] : "?";
}

std::string caseKey (const SweepCase& c, const std::vector<SweepUnit>& units)
{
    std::string key = units[(size_t) c.unit].name;

    // The operator index is added only for units with more than one, so a unit named X at rate 2
    // with 3 inputs, 1 output, a one-channel buffer and no settings keys as X@ar/i3/o1.
    if (units[(size_t) c.unit].numSpecialIndices > 1)
        key += ":" + std::to_string (c.specialIndex);

    key += std::string ("@") + rateName (c.rate) + "/i" + std::to_string (c.numInputs) + "/o" +
           std::to_string (c.numOutputs);

    if (c.bufferChannels != 1)
        key += "/c" + std::to_string (c.bufferChannels);

    for (const auto& s : c.settings)
        key += "/" + std::to_string (s.input) + "=" + s.value.label + ":" + formName (s.form);

    return key;
}

std::string describeCase (const SweepCase& c, const std::vector<SweepUnit>& units)
{
    const auto& unit = units[(size_t) c.unit];
    std::string text = unit.name;

    if (unit.numSpecialIndices > 1)
        text += " operator " + std::to_string (c.specialIndex);

    text += std::string (" at ") + rateName (c.rate);

    // A case with no settings names what it varies right after its rate; one with settings adds
    // that text in parentheses at the end, and only when it is not empty.
    if (c.settings.empty())
        text += ", " + c.what;

    for (const auto& s : c.settings)
    {
        // Inputs past the unit's listed ones take the name of its rest input.
        const auto& name = s.input < (int) unit.inputs.size() ? unit.inputs[(size_t) s.input].name : unit.rest.name;
        text += ", input " + std::to_string (s.input) + " (" + name + ") = " + s.value.label + " as " +
                formName (s.form);
    }

    if (! c.settings.empty() && ! c.what.empty())
        text += " (" + c.what + ")";

    return text;
}
