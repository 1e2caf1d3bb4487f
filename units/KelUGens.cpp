// Registration of the group KelUGens: every Kel unit generator is defined here, in one
// load routine, as the server's own groups do.
#include "KelUGens.h"

#include "KelBody.h"
#include "KelBow.h"
#include "KelCab.h"
#include "KelDelay.h"
#include "KelDriveOS.h"
#include "KelDyn.h"
#include "KelFM.h"
#include "KelLadder.h"
#include "KelLimit.h"
#include "KelModal.h"
#include "KelOsc.h"
#include "KelString.h"
#include "KelSuperSaw.h"
#include "KelSvf.h"
#include "KelTransient.h"
#include "KelVerb.h"
#include "KelWave.h"

#include <SC_PlugIn.h>

InterfaceTable* kelInterfaceTable = nullptr;

namespace
{
    // No Kel unit asks for separate input and output buffers: each reads all inputs of a
    // sample before it writes that sample.
    constexpr int kKelUnitFlags = 0;

    template <typename Record>
    void defineUnit (const char* name, void (*ctor) (Record*), void (*dtor) (Record*) = nullptr)
    {
        // The server places unit records one after another at 8-byte alignment (the graph
        // layout is padded for it), so a record may neither need more nor break the chain.
        static_assert (alignof (Record) <= 8 && sizeof (Record) % 8 == 0);
        kelInterfaceTable->fDefineUnit (name, sizeof (Record), reinterpret_cast<UnitCtorFunc> (ctor),
                                        reinterpret_cast<UnitDtorFunc> (dtor), kKelUnitFlags);
    }
} // namespace

// The inputs and outputs of the units' registration contract.
const KelUnitShape kelUnitShapes[] = {
    { "KelDriveOS", 4, 1 }, { "KelOsc", 4, 1 },  { "KelSuperSaw", 4, 2 },  { "KelSvf", 5, 1 },    { "KelLadder", 5, 1 },
    { "KelLimit", 5, 2 },   { "KelVerb", 8, 2 }, { "KelBow", 6, 1 },       { "KelBody", 6, 2 },   { "KelFM", 5, 1 },
    { "KelWave", 7, 2 },    { "KelDyn", 14, 2 }, { "KelTransient", 5, 2 }, { "KelDelay", 12, 2 }, { "KelString", 8, 1 },
    { "KelModal", 9, 2 },   { "KelCab", 5, 2 },
};

const int numKelUnitShapes = (int) (sizeof (kelUnitShapes) / sizeof (kelUnitShapes[0]));

void KelUGens_Load (InterfaceTable* table)
{
    kelInterfaceTable = table;

    defineUnit<KelDriveOS> ("KelDriveOS", &KelDriveOS_Ctor);
    defineUnit<KelOsc> ("KelOsc", &KelOsc_Ctor);
    defineUnit<KelSuperSaw> ("KelSuperSaw", &KelSuperSaw_Ctor);
    defineUnit<KelSvf> ("KelSvf", &KelSvf_Ctor);
    defineUnit<KelLadder> ("KelLadder", &KelLadder_Ctor);
    defineUnit<KelLimit> ("KelLimit", &KelLimit_Ctor, &KelLimit_Dtor);
    defineUnit<KelVerb> ("KelVerb", &KelVerb_Ctor, &KelVerb_Dtor);
    defineUnit<KelBow> ("KelBow", &KelBow_Ctor);
    defineUnit<KelBody> ("KelBody", &KelBody_Ctor);
    defineUnit<KelFM> ("KelFM", &KelFM_Ctor);
    defineUnit<KelWave> ("KelWave", &KelWave_Ctor);
    defineUnit<KelDyn> ("KelDyn", &KelDyn_Ctor);
    defineUnit<KelTransient> ("KelTransient", &KelTransient_Ctor);
    defineUnit<KelDelay> ("KelDelay", &KelDelay_Ctor, &KelDelay_Dtor);
    defineUnit<KelString> ("KelString", &KelString_Ctor, &KelString_Dtor);
    defineUnit<KelModal> ("KelModal", &KelModal_Ctor);
    defineUnit<KelCab> ("KelCab", &KelCab_Ctor);
}
