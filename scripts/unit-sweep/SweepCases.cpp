/*
 * Builds the list of synths a unit sweep renders. The units are chosen by exact name and by coming
 * after a name; each operator of each chosen unit then gets its ordinary use at every rate, single
 * hostile values on each input, buffer values on buffer inputs, hostile values beside an
 * odd-length buffer, every output count and longer input lists. Last come pairs of hostile values
 * drawn from a seeded generator over the units with two or more inputs. formsFor asks the unit's
 * wiring whether an input can only be given audio.
 */
#include "SweepCases.h"

#include "engine/UnitWiring.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace SweepBuffers
{
    // Frame counts of the sweep's sized buffers, numbered from firstSized; index 4, 44100 frames,
    // is the length that the odd-length cases below pick out by its place in bufferValues.
    const int sizedFrames[numSized] = { 1, 2, 3, 7, 44100, 48000 };
}

namespace
{
    const std::vector<SweepValue>& hostileValues()
    {
        // Built once and shared; each value has the number kind, the constructor default.
        static const std::vector<SweepValue> values = {
            { "NaN", std::numeric_limits<float>::quiet_NaN() },
            { "+inf", std::numeric_limits<float>::infinity() },
            { "-inf", -std::numeric_limits<float>::infinity() },
            { "1e38", 1.0e38f },
            { "-1e38", -1.0e38f },
            { "1e21", 1.0e21f },
            { "-1e21", -1.0e21f },
            { "2^31", 2147483648.0f },
            { "-2^31", -2147483648.0f },
            { "-1e-20", -1.0e-20f },
            { "-1", -1.0f },
            { "0", 0.0f },
            { "0.5", 0.5f },
            { "1e6", 1.0e6f }, // a large count
        };
        return values;
    }

    std::vector<SweepValue> bufferValues()
    {
        // A new list on each call: one value per sized buffer, in sizedFrames order, so frames 1
        // gives "buffer of 1 frame" numbered firstSized, then the missing buffer last.
        std::vector<SweepValue> values;

        for (int i = 0; i < SweepBuffers::numSized; ++i)
        {
            const int frames = SweepBuffers::sizedFrames[i];
            values.push_back ({ "buffer of " + std::to_string (frames) + (frames == 1 ? " frame" : " frames"),
                                (float) (SweepBuffers::firstSized + i), SweepValue::Kind::worldBuffer });
        }

        values.push_back ({ "missing buffer", (float) SweepBuffers::missing, SweepValue::Kind::worldBuffer });
        return values;
    }

    // Given only as constants; their number stays 0, the frame count being in localFrames.
    const SweepValue localBuffers[] = {
        { "local buffer of 7 frames", 0.0f, SweepValue::Kind::localBuffer, 7 },
        { "local buffer of 2048 frames", 0.0f, SweepValue::Kind::localBuffer, 2048 },
    };

    bool takesBuffer (const SweepInput& input)
    {
        return input.kind == InputKind::buffer || input.kind == InputKind::fftBuffer || input.kind == InputKind::chain;
    }

    // Bit r of rates stands for rate r; the rate chosen is audio before control before demand
    // before scalar, so rates 0b0011 give 1, and no bit set gives 0.
    int firstRate (uint8_t rates)
    {
        for (int rate : { 2, 1, 3, 0 })
            if ((rates & (1u << rate)) != 0)
                return rate;

        return 0;
    }

    // Demand gets two outputs fewer than its inputs, 5 inputs giving 3; other units get their
    // fixed count, or at least one when the count can vary.
    int ordinaryOutputs (const SweepUnit& unit, int numInputs)
    {
        if (unit.name == "Demand")
            return std::max (0, numInputs - 2);

        return unit.minOutputs == unit.maxOutputs ? unit.minOutputs : std::max (1, unit.minOutputs);
    }

    std::vector<SweepForm> formsFor (const SweepUnit& unit, int input, int rate)
    {
        const UnitWiring* wiring = UnitWirings::find (unit.name);

        // A constant or a control where the unit reads a buffer is refused by the checks.
        if (wiring != nullptr && wiring->needsAudioInput (input, rate))
            return { SweepForm::audio };

        // A unit without a wiring entry, or an input the wiring does not restrict, is tried in all
        // three forms.
        return { SweepForm::constant, SweepForm::control, SweepForm::audio };
    }

    int rateOf (SweepForm form)
    {
        // Matches rateName's order: a constant runs at scalar, a control at control, audio at
        // audio rate.
        return form == SweepForm::constant ? 0 : form == SweepForm::control ? 1 : 2;
    }

    const SweepInput& inputOf (const SweepUnit& unit, int index)
    {
        return index < (int) unit.inputs.size() ? unit.inputs[(size_t) index] : unit.rest;
    }
} // namespace

// False for a unit without a wiring entry.
bool runsAtItsFirstInputsRate (const std::string& unitName)
{
    const UnitWiring* wiring = UnitWirings::find (unitName);
    return wiring != nullptr &&
           (wiring->rule == UnitWiring::Rule::operatorRate || wiring->rule == UnitWiring::Rule::sortedSum);
}

std::vector<SweepCase> makeSweepCases (const std::vector<SweepUnit>& units, const SweepOptions& options)
{
    std::vector<SweepCase> cases;
    std::vector<int> selected;

    // The after filter compares names as strings and keeps only greater ones, so the named unit
    // itself is left out too.
    for (int u = 0; u < (int) units.size(); ++u)
        if ((options.unit.empty() || units[(size_t) u].name == options.unit) &&
            (options.after.empty() || units[(size_t) u].name > options.after))
            selected.push_back (u);

    for (int u : selected)
    {
        // The chosen units still feed the seeded pairs below; only these per-unit cases are
        // skipped.
        if (options.pairsOnly)
            break;

        const auto& unit = units[(size_t) u];

        for (int16_t special = 0; special < unit.numSpecialIndices; ++special)
        {
            SweepCase base;
            base.unit = u;
            base.specialIndex = special;
            base.numInputs = unit.ordinaryInputs;
            base.numOutputs = ordinaryOutputs (unit, base.numInputs);

            std::vector<int> rates;
            for (int rate = 0; rate < 4; ++rate)
                if ((unit.rates & (1u << rate)) != 0)
                    rates.push_back (rate);

            // Its ordinary use, at every rate.
            for (int rate : rates)
            {
                auto c = base;
                c.rate = (int8_t) rate;
                c.ordinary = true;
                c.what = "ordinary use";
                cases.push_back (c);
            }

            // Hostile cases run at the unit's first rate by firstRate's order unless everyRate
            // asks for all; base.rate is set in place, so every case copied from base below takes
            // it.
            std::vector<int> hostileRates{ firstRate (unit.rates) };
            if (options.everyRate)
                hostileRates = rates;

            for (int rate : hostileRates)
            {
                base.rate = (int8_t) rate;

                for (int input = 0; input < base.numInputs; ++input)
                {
                    for (const auto& value : hostileValues())
                        for (auto form : formsFor (unit, input, rate))
                        {
                            auto c = base;
                            c.settings.push_back ({ input, value, form });
                            // An operator's first input decides its rate: the front end runs
                            // it at that input's.
                            if (input == 0 && runsAtItsFirstInputsRate (unit.name) &&
                                (unit.rates & (1u << rateOf (form))) != 0)
                                c.rate = (int8_t) rateOf (form);
                            cases.push_back (c);
                        }

                    // Buffer-kind, FFT-buffer and chain inputs also get every world buffer and
                    // both local buffers.
                    if (! takesBuffer (inputOf (unit, input)))
                        continue;

                    for (const auto& value : bufferValues())
                        for (auto form : formsFor (unit, input, rate))
                        {
                            auto c = base;
                            c.settings.push_back ({ input, value, form });
                            cases.push_back (c);
                        }

                    for (const auto& value : localBuffers)
                    {
                        auto c = base;
                        // Local buffers are given as constants whatever formsFor allows.
                        c.settings.push_back ({ input, value, SweepForm::constant });
                        cases.push_back (c);
                    }
                }

                // Every other input's hostile values on a buffer whose length is not a power of
                // two, where wrapping an index is no mask.
                for (int bufferInput = 0; bufferInput < base.numInputs; ++bufferInput)
                {
                    // Only plain buffer inputs are paired here, not FFT buffers or chains.
                    if (inputOf (unit, bufferInput).kind != InputKind::buffer)
                        continue;

                    const auto odd = bufferValues()[4]; // 44100 frames
                    for (int input = 0; input < base.numInputs; ++input)
                    {
                        // Settings go in ascending input order: with the buffer at input 2 and
                        // input 0 hostile, the case holds input 0 with the hostile value in its
                        // first form, then input 2 with the 44100-frame buffer as a constant.
                        if (input == bufferInput || takesBuffer (inputOf (unit, input)))
                            continue;

                        for (const auto& value : hostileValues())
                        {
                            auto c = base;
                            // Only the first form is tried: audio for an input that needs it, a
                            // constant otherwise.
                            const auto form = formsFor (unit, input, rate).front();
                            c.settings.push_back ({ std::min (input, bufferInput), input < bufferInput ? value : odd,
                                                    input < bufferInput ? form : SweepForm::constant });
                            c.settings.push_back ({ std::max (input, bufferInput), input < bufferInput ? odd : value,
                                                    input < bufferInput ? SweepForm::constant : form });
                            cases.push_back (c);
                        }
                    }
                }

                // Every output count the unit can be given, on a one-channel buffer and on one
                // of as many channels.
                if (unit.minOutputs != unit.maxOutputs && unit.name != "Demand")
                {
                    const bool buffered = std::any_of (unit.inputs.begin(), unit.inputs.end(), takesBuffer);
                    const int most = unit.maxOutputs == UnitWiring::unbounded ? SweepBuffers::maxChannels
                                                                               : std::min (unit.maxOutputs, SweepBuffers::maxChannels);

                    for (int outputs = std::max (1, unit.minOutputs); outputs <= most; ++outputs)
                        for (int channels : { 1, outputs })
                        {
                            // Each count is tried on a one-channel buffer and then on one of as
                            // many channels; the second is skipped for a unit with no
                            // buffer-taking input, and for one output, where both would be the
                            // same.
                            if (channels != 1 && ! buffered)
                                break;

                            auto c = base;
                            c.numOutputs = outputs;
                            c.bufferChannels = channels;
                            c.ordinary = true;
                            c.what = std::to_string (outputs) + " outputs" +
                                     (channels == 1 ? "" : " on a buffer of as many channels");
                            cases.push_back (c);

                            if (channels == outputs)
                                break;
                        }
                }

                // Lists of no items and more after the fixed inputs.
                if (unit.maxInputs == UnitWiring::unbounded)
                    for (int inputs = unit.minInputs; inputs <= unit.minInputs + 3; ++inputs)
                    {
                        if (inputs == base.numInputs)
                            continue;

                        auto c = base;
                        c.numInputs = inputs;
                        c.numOutputs = ordinaryOutputs (unit, inputs);
                        c.ordinary = true;
                        c.what = std::to_string (inputs) + " inputs";
                        cases.push_back (c);
                    }
            }
        }
    }

    // Pairs of hostile inputs, drawn with the seed from the units that have two inputs.
    std::vector<int> paired;
    // Two or more ordinary inputs are needed so that two different inputs can be drawn.
    for (int u : selected)
        if (units[(size_t) u].ordinaryInputs >= 2)
            paired.push_back (u);

    if (! paired.empty())
    {
        // Every draw comes from this one generator in order, so a seed gives the same pairs each
        // run, and a change in the order or number of draws changes every later case.
        std::mt19937 random (options.seed);
        const auto& values = hostileValues();
        // Draws uniformly from 0 to n - 1; n has to be at least 1.
        const auto pick = [&] (int n) { return (int) std::uniform_int_distribution<int> (0, n - 1) (random); };

        // One unit alone gets its share of the pairs.
        const int pairs = options.unit.empty() ? options.pairs : std::min (options.pairs, 40);

        for (int i = 0; i < pairs; ++i)
        {
            const auto& unit = units[(size_t) paired[(size_t) pick ((int) paired.size())]];
            SweepCase c;
            // The unit's index is recovered from its place in units.
            c.unit = (int) (&unit - units.data());
            c.specialIndex = (int16_t) pick (unit.numSpecialIndices);
            std::vector<int> rates;
            for (int rate = 0; rate < 4; ++rate)
                if ((unit.rates & (1u << rate)) != 0)
                    rates.push_back (rate);
            c.rate = (int8_t) rates[(size_t) pick ((int) rates.size())];
            c.numInputs = unit.ordinaryInputs;
            c.numOutputs = ordinaryOutputs (unit, c.numInputs);
            // The second input is drawn from one fewer choices and moved past the first, so the
            // two always differ: with 3 inputs and first 1, a draw of 1 gives 2 and a draw of 0
            // stays 0.
            const int first = pick (c.numInputs);
            int second = pick (c.numInputs - 1);
            if (second >= first)
                ++second;

            // The lower input is added first, keeping settings in ascending order as the other
            // cases do.
            for (int input : { std::min (first, second), std::max (first, second) })
            {
                const auto forms = formsFor (unit, input, c.rate);
                c.settings.push_back ({ input, values[(size_t) pick ((int) values.size())],
                                        forms[(size_t) pick ((int) forms.size())] });
            }

            // Seeded pairs keep ordinary false and a one-channel buffer, the defaults of a new
            // case.
            c.what = "seeded pair";
            cases.push_back (c);
        }
    }

    return cases;
}
