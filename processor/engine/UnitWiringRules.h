#pragma once

#include "UnitWiring.h"

/** The units whose wiring the class library cannot say: counts and rates that depend on
    the definition's controls or on the operator, and sizes asked of the real-time pool.
    They replace what the generated table holds for the same names.
*/
namespace UnitWiringRules
{
    extern const UnitWiring table[];
    extern const size_t tableSize;
} // namespace UnitWiringRules
