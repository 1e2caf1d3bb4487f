/*
 * Builds the units a sweep covers from the names registered with the server, joining each unit's
 * wiring (rates and counts of inputs and outputs) with a description of its inputs. Each
 * description is a semicolon-separated text, taken from the hand-written layouts when one exists
 * and otherwise from the generated list; parseField turns each field into a SweepInput, and guess
 * classes a field that has no value, or one whose name marks it as a buffer, signal or chain, by
 * its name. The wiring then fixes how many inputs are kept and whether a variable list follows
 * them. Units with no wiring, and units carrying the synth's controls, are reported as skipped
 * instead.
 */
#include "SweepUnits.h"

#include "engine/UnitWiring.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <regex>

namespace
{
    // One unit's name and its input description text in the format given below.
    struct InputList
    {
        const char* name;
        const char* inputs;
    };

    // name=value; name=~sig (a signal), ~buf (a buffer), ~chain (a spectrum chain); a last
    // field +name names the inputs past the fixed ones.
    const InputList generatedInputs[] = {
#include "UnitInputs.inc"
    };

    // Units whose inputs the front end lays out from arrays, so that the class library's
    // argument list does not say them: the layout the server's code reads, with values
    // that make a plain instance.
    const InputList layouts[] = {
        { "EnvGen", "gate=1;levelScale=1;levelBias=0;timeScale=1;doneAction=0;initLevel=0;numStages=2;"
                    "releaseNode=-99;loopNode=-99;level=1;time=0.01;shape=1;curve=0;level=0;time=0.05;shape=1;curve=0" },
        { "IEnvGen", "index=~sig;offset=0;initLevel=0;numStages=2;totalDur=1;level=1;dur=0.5;shape=1;curve=0;"
                     "level=0;dur=0.5;shape=1;curve=0" },
        { "Poll", "trig=1;in=~sig;trigid=-1;labelLength=0" },
        { "Dpoll", "in=1;trigid=-1;run=1;labelLength=0" },
        { "SendReply", "trig=1;replyID=-1;nameLength=1;nameChar=97;+value" },
        { "SendPeakRMS", "replyRate=20;peakLag=3;replyID=-1;numChannels=1;sig=~sig;nameLength=1;nameChar=97" },
        { "Klank", "in=~sig;freqscale=1;freqoffset=0;decayscale=1;freq=440;amp=1;ring=0.5;freq=880;amp=0.5;ring=0.3" },
        { "DynKlank", "in=~sig;freqscale=1;freqoffset=0;decayscale=1;freq=440;amp=1;ring=0.5" },
        { "Klang", "freqscale=1;freqoffset=0;freq=440;amp=0.5;phase=0;freq=660;amp=0.3;phase=0" },
        { "PackFFT", "chain=~chain;bufsize=256;frombin=0;tobin=1;zeroothers=0;numvals=4;mag=1;phase=0;mag=0.5;phase=0" },
        { "Unpack1FFT", "chain=~chain;bufsize=256;binindex=2;whichmeasure=0" },
        { "SetBuf", "buf=~buf;offset=0;numValues=2;value=0.5;value=0.25" },
        { "Dwrand", "repeats=1;size=2;weight=0.5;weight=0.5;+item" },
        { "LocalBuf", "numChannels=1;numFrames=64" },
        { "MaxLocalBufs", "count=1" },
        { "Demand", "trig=~sig;reset=0;+demandUGens" },
        { "Duty", "dur=0.001;reset=0;doneAction=0;level=1" },
        { "TDuty", "dur=0.001;reset=0;doneAction=0;level=1;gapFirst=0" },
        { "Median", "length=3;in=~sig" },
        { "GVerb", "in=~sig;roomsize=10;revtime=3;damping=0.5;inputbw=0.5;spread=15;drylevel=1;earlyreflevel=0.7;"
                   "taillevel=0.5;maxroomsize=300" },
        { "Select", "which=0;+array" },
        { "Out", "bus=0;+channels" },
        { "ReplaceOut", "bus=0;+channels" },
        { "OffsetOut", "bus=0;+channels" },
        { "XOut", "bus=0;xfade=0.5;+channels" },
        { "LocalOut", "+channels" },
        { "DiskOut", "bufnum=~buf;+channels" },
        { "ScopeOut2", "scopeNum=0;maxFrames=4096;scopeFrames=4096;+channels" },
        { "BufWr", "bufnum=~buf;phase=0;loop=1;+inputArray" },
        { "RecordBuf", "bufnum=~buf;offset=0;recLevel=1;preLevel=0;run=1;loop=1;trigger=1;doneAction=0;+inputArray" },
        { "Dswitch1", "index=0;+list" },
        { "Dswitch", "index=0;+list" },
        { "Gendy1", "ampdist=1;durdist=1;adparam=1;ddparam=1;minfreq=440;maxfreq=660;ampscale=0.5;durscale=0.5;"
                    "initCPs=12;knum=12" },
        { "Gendy2", "ampdist=1;durdist=1;adparam=1;ddparam=1;minfreq=440;maxfreq=660;ampscale=0.5;durscale=0.5;"
                    "initCPs=12;knum=12;a=1.17;c=0.31" },
        { "Gendy3", "ampdist=1;durdist=1;adparam=1;ddparam=1;freq=440;ampscale=0.5;durscale=0.5;initCPs=12;knum=12" },
    };

    // The operator units take their operator as their special index.
    constexpr int numUnaryOperators = 54;
    constexpr int numBinaryOperators = 49;

    // Linear search that returns the first match, or null; makeSweepUnits searches the layouts
    // first, so a layout overrides a generated entry.
    const char* find (const InputList* lists, size_t count, const std::string& name)
    {
        for (size_t i = 0; i < count; ++i)
            if (name == lists[i].name)
                return lists[i].inputs;

        return nullptr;
    }

    // True for every name starting with "PV_" and for the listed names, whose buffer or chain
    // inputs are spectrum chains.
    bool takesChain (const std::string& unit)
    {
        static const char* const chainUnits[] = { "IFFT", "PackFFT", "Unpack1FFT", "FFTTrigger", "SpecFlatness",
                                                  "SpecCentroid", "SpecPcile", "Onsets", "BeatTrack", "BeatTrack2",
                                                  "KeyTrack", "Loudness", "MFCC", "PV_Copy" };
        return unit.rfind ("PV_", 0) == 0 ||
               std::any_of (std::begin (chainUnits), std::end (chainUnits), [&] (const char* n) { return unit == n; });
    }

    std::string lower (std::string text)
    {
        // Each char goes through unsigned char because std::tolower is undefined for negative
        // values other than EOF.
        for (auto& c : text)
            c = (char) std::tolower ((unsigned char) c);
        return text;
    }

    /** The kind and ordinary value of an input the class library names but gives no number. */
    SweepInput guess (const std::string& unit, const std::string& name)
    {
        static const std::regex bufferName ("^(buf|bufnum|buffer|sndbuf|envbuf|envbufnum|kernel|irbufnum|table|bufnum[ab]?)$");
        static const std::regex signalName ("^(in|in\\d|in[ab]|input|inputarray|sig|sig.*|left|right|x|y|w|channels.*|inarray|"
                                            "array|signal|in\\..*|a|b|source|carrier|modulator|.*asaudiorateinput)$");
        const auto n = lower (name);
        // Unless a rule below changes it, an input is a plain value of 1.
        SweepInput input{ name, InputKind::value, 1.0f };

        // Convolution's kernel is a signal; the other convolutions' a buffer.
        if (unit == "Convolution" && n == "kernel")
            input.kind = InputKind::signal;
        else if (takesChain (unit) && (n == "buffer" || n == "buffera" || n == "bufferb" || n == "chain" || n == "chaina" ||
                                  n == "chainb"))
            input.kind = InputKind::chain;
        else if (unit == "FFT" && n == "buffer")
            input.kind = InputKind::fftBuffer;
        else if (std::regex_match (n, bufferName))
            input.kind = InputKind::buffer;
        else if (std::regex_match (n, signalName))
            input.kind = InputKind::signal;
        else if (n.find ("bus") != std::string::npos)
            input.ordinary = 0.0f;
        else if (n.find ("freq") != std::string::npos)
            input.ordinary = 440.0f;
        else if (n.find ("numchannels") != std::string::npos || n.find ("trig") != std::string::npos)
            input.ordinary = 1.0f;

        return input;
    }

    // Example: "freq=440" gives a value of 440; "bufnum=0" gives a buffer with 0 kept as its
    // ordinary value; "in" with no '=' is classed by guess alone.
    SweepInput parseField (const std::string& unit, const std::string& field)
    {
        const auto equals = field.find ('=');
        const auto name = field.substr (0, equals);

        if (equals == std::string::npos)
            return guess (unit, name);

        const auto value = field.substr (equals + 1);
        SweepInput input{ name, InputKind::value, 0.0f };

        if (value == "~sig")
            input.kind = InputKind::signal;
        else if (value == "~buf")
            input.kind = InputKind::buffer;
        else if (value == "~chain")
            input.kind = InputKind::chain;
        else
        {
            // Text that is not a number gives 0.
            input.ordinary = std::strtof (value.c_str(), nullptr);
            // A buffer number the class library defaults to 0 is still a buffer, and an
            // input to process defaulting to 0 gets a signal.
            const auto guessed = guess (unit, name);
            // Only guess's kind is used here, while the value from the text is kept.
            if (guessed.kind != InputKind::value)
                input.kind = guessed.kind;
        }

        return input;
    }
} // namespace

std::vector<SweepUnit> makeSweepUnits (const std::vector<std::string>& registered, std::vector<std::string>& skipped)
{
    std::vector<SweepUnit> units;

    for (const auto& name : registered)
    {
        const UnitWiring* wiring = UnitWirings::find (name);

        if (wiring == nullptr)
        {
            skipped.push_back (name + ": no wiring, so every definition using it is refused");
            continue;
        }

        // Both control rules are skipped.
        if (wiring->rule == UnitWiring::Rule::controls || wiring->rule == UnitWiring::Rule::lagControls)
        {
            skipped.push_back (name + ": carries the synth's own controls, which every control case sets");
            continue;
        }

        SweepUnit unit;
        unit.name = name;
        unit.rates = wiring->rates;
        unit.minInputs = wiring->minInputs;
        unit.maxInputs = wiring->maxInputs;
        unit.minOutputs = wiring->minOutputs;
        unit.maxOutputs = wiring->maxOutputs;

        if (name == "UnaryOpUGen")
            unit.numSpecialIndices = numUnaryOperators;
        else if (name == "BinaryOpUGen")
            unit.numSpecialIndices = numBinaryOperators;

        const char* list = find (layouts, std::size (layouts), name);
        if (list == nullptr)
            list = find (generatedInputs, std::size (generatedInputs), name);

        std::vector<SweepInput> fields;
        SweepInput rest{ "input", InputKind::value, 1.0f };
        bool hasRest = false;

        if (list != nullptr)
        {
            std::string text (list);
            size_t start = 0;

            // Stopping at start > size reads the field after the last ';'; empty fields, as from
            // ";;" or a trailing ';', are skipped.
            while (start <= text.size() && ! text.empty())
            {
                // With no ';' left, find gives npos, the minimum clips it to the end of the text,
                // and start then passes the size, ending the loop.
                const auto end = std::min (text.find (';', start), text.size());
                const auto field = text.substr (start, end - start);

                if (! field.empty() && field[0] == '+')
                {
                    // A '+' field sets the kind of the inputs after the fixed ones; should several
                    // appear, the last wins. Example: "+channels" makes them signals.
                    rest = guess (name, field.substr (1));
                    hasRest = true;
                }
                else if (! field.empty())
                    fields.push_back (parseField (name, field));

                start = end + 1;
            }
        }

        // The names the class library gives cover its constructor's inputs; the wiring
        // decides how many there are.
        const int fixedCount = std::max (wiring->minInputs, (int) fields.size());
        // Example: a wiring that needs 3 inputs with 2 named fields gets a third input "in2", a
        // plain value of 0.5.
        for (int i = 0; i < fixedCount; ++i)
        {
            if (i < (int) fields.size())
                unit.inputs.push_back (fields[(size_t) i]);
            else
                unit.inputs.push_back ({ "in" + std::to_string (i), InputKind::value, 0.5f });
        }

        // A bounded wiring cuts away named fields past its maximum.
        if (wiring->maxInputs != UnitWiring::unbounded && (int) unit.inputs.size() > wiring->maxInputs)
            unit.inputs.resize ((size_t) wiring->maxInputs);

        // When the description has no '+' field, the inputs past the fixed ones are plain values
        // of 1 named "input".
        unit.rest = rest;
        unit.ordinaryInputs = (int) unit.inputs.size();

        // A list after the fixed inputs gets two items in ordinary use.
        if (hasRest && wiring->maxInputs == UnitWiring::unbounded)
            unit.ordinaryInputs += 2;

        units.push_back (std::move (unit));
    }

    return units;
}
