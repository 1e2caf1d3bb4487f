/*
 * Checks that a unit has the inputs and outputs it needs; when it does not, prints why and
 * installs a calc function that writes zeros to every output.
 */
#include "KelUnitFrame.h"

#include "KelUGens.h"

#include <SC_InterfaceTable.h>

namespace
{
void silence (Unit* unit, int numSamples)
{
    for (uint32 k = 0; k < unit->mNumOutputs; ++k)
        for (int i = 0; i < numSamples; ++i)
            unit->mOutBuf[k][i] = 0.0f;
}
} // namespace

bool kelCheckWiring (Unit* unit, const char* name, uint32 numInputs, uint32 numOutputs) noexcept
{
    if (unit->mNumInputs >= numInputs && unit->mNumOutputs >= numOutputs)
        return true;

    if (kelInterfaceTable != nullptr)
        kelInterfaceTable->fPrint ("%s: wired with %u of its %u inputs and %u of its %u outputs; it outputs silence\n",
                                   name, unit->mNumInputs, numInputs, unit->mNumOutputs, numOutputs);
    unit->mCalcFunc = &silence;
    // Zeroes the first sample itself, since the constructor returns before kelFinishConstruction
    // would do it.
    silence (unit, 1);
    return false;
}
