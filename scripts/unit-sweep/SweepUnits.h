#pragma once

#include "SweepCase.h"

#include <string>
#include <vector>

/** The units the sweep renders, from the names the booted server registers: each with its
    wiring (UnitWirings) and the kind and ordinary value of every input, from the class
    library's defaults (generateUnitInputs.py) or, for units whose inputs the front end
    builds from arrays (an envelope, a label, a list of weights), from a list of our own.
    Names without a wiring, and the control units that carry a synth's own controls, go to
    @p skipped with the reason.
*/
std::vector<SweepUnit> makeSweepUnits (const std::vector<std::string>& registered, std::vector<std::string>& skipped);
