/*
 * Pads each definition's per-control area so that the unit records after it start on an 8-byte
 * boundary, either for one definition or for a whole read list and each entry's variants.
 */
#include "alignGraphDefUnits.h"

#include <SC_GraphDef.h>
#include <SC_HiddenWorld.h>
#include <SC_World.h>

namespace
{
    // Unit records hold pointers and doubles.
    constexpr size_t unitAlignment = 8;
} // namespace

void alignGraphDefUnits (GraphDef* def) noexcept
{
    // Example: an allocation size of 20 gives a misalignment of 4 and a padding of 4, so the size
    // becomes 24 and the synth's allocation grows by the same 4 bytes.
    const size_t misalignment = def->mMapControlRatesAllocSize % unitAlignment;

    if (misalignment == 0)
        return;

    const size_t padding = unitAlignment - misalignment;
    def->mMapControlRatesAllocSize += padding;
    def->mNodeDef.mAllocSize += padding;
}

void alignGraphDefList (GraphDef* list) noexcept
{
    for (GraphDef* def = list; def != nullptr; def = def->mNext)
    {
        alignGraphDefUnits (def);

        for (uint32 i = 0; i < def->mNumVariants; ++i)
            alignGraphDefUnits (def->mVariants + i);
    }
}
