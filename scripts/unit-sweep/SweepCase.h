#pragma once

#include <cstdint>
#include <string>
#include <vector>

/** How the sweep gives one input its value. */
enum class SweepForm : uint8_t
{
    constant, ///< a constant of the definition
    control,  ///< a control whose value it is, as a state sets it
    audio     ///< an audio-rate signal of that value (DC)
};

/** What kind of value an input of a unit takes in ordinary use. */
enum class InputKind : uint8_t
{
    value,      ///< a number: the class library's default
    signal,     ///< a signal to process: a sine
    buffer,     ///< a buffer number: the ordinary buffer
    fftBuffer,  ///< the buffer an FFT writes into: the ordinary spectrum buffer
    chain       ///< a spectrum chain: an FFT's output
};

/** One input of a unit as the sweep knows it. */
struct SweepInput
{
    std::string name;
    InputKind kind = InputKind::value;
    float ordinary = 0.0f;
};

/** A value a case gives one input in place of its ordinary one. */
struct SweepValue
{
    enum class Kind : uint8_t
    {
        number,     ///< the number itself
        worldBuffer,///< the number of one of the sweep's buffers (or of a missing one)
        localBuffer ///< a local buffer of the synth, of localFrames frames
    };

    std::string label;
    float number = 0.0f;
    Kind kind = Kind::number;
    int localFrames = 0;
};

/** One input's place in a case. */
struct SweepSetting
{
    int input = 0;
    SweepValue value;
    SweepForm form = SweepForm::constant;
};

/** One synth of the sweep: a unit at one rate with its input and output counts, the inputs
    that take other values than their ordinary ones, and the buffer its buffer inputs take
    ordinarily. */
struct SweepCase
{
    int unit = 0;          ///< index into the sweep's unit list
    int16_t specialIndex = 0;
    int8_t rate = 2;       ///< 0 scalar to 3 demand
    int numInputs = 0;
    int numOutputs = 0;
    int bufferChannels = 1;///< the channels of the ordinary buffer (1 or the output count)
    std::vector<SweepSetting> settings;
    /** Every value is one the unit is meant to take: a non-finite output is a fault. */
    bool ordinary = false;
    std::string what;      ///< what the case varies, for its line
};

/** A unit the sweep renders: its name, operator count and inputs. */
struct SweepUnit
{
    std::string name;
    uint8_t rates = 0;
    int minInputs = 0;
    int maxInputs = 0; ///< -1: unbounded
    int minOutputs = 0;
    int maxOutputs = 0;///< -1: unbounded
    int numSpecialIndices = 1; ///< the operators, for the operator units
    std::vector<SweepInput> inputs; ///< minInputs of them, then one for every further input
    SweepInput rest;   ///< what every input past those is
    int ordinaryInputs = 0;
};

const char* formName (SweepForm form);
const char* rateName (int rate);

/** A case's name, unique within a sweep: `--case` runs the case of that name. */
std::string caseKey (const SweepCase& c, const std::vector<SweepUnit>& units);

/** A case's input list as a text for its failure line. */
std::string describeCase (const SweepCase& c, const std::vector<SweepUnit>& units);
