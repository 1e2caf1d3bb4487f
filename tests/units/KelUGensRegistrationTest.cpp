// The group KelUGens as the booted server knows it: names, record sizes, constructors,
// destructors and flags, and keldra_render --units.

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
#include "KelUGens.h"
#include "KelUnitTestSupport.h"
#include "KelVerb.h"
#include "KelWave.h"

#include <SC_HiddenWorld.h>
#include <SC_Prototypes.h>
#include <SC_UnitDef.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

extern HashTable<UnitDef, Malloc>* gUnitDefLib;

namespace kelUGensRegistrationTest
{
// Builds the name key GetUnitDef looks up. The name is copied into a zeroed array of kSCNameLen
// int32 words, and copying at most sizeof (key) - 1 bytes keeps the last byte zero, so the name
// stays terminated and the unused bytes stay zero. A longer name is cut short.
UnitDef* findUnitDef (const char* name)
{
    int32 key[kSCNameLen]{};
    std::strncpy (reinterpret_cast<char*> (key), name, sizeof (key) - 1);
    return GetUnitDef (key);
}

// What the server must hold for one unit: its name, the size of its record, and the constructor
// and destructor it was registered with.
struct Registration
{
    const char* name;
    size_t size;
    UnitCtorFunc ctor;
    UnitDtorFunc dtor;
};

// Taking the constructor typed on Record ties the expected size to the record that constructor
// fills. Both functions are cast to the server's generic pointer types so they compare directly
// with the definition's, and a null destructor means none may be registered.
template <typename Record>
Registration unitWith (const char* name, void (*ctor) (Record*), void (*dtor) (Record*) = nullptr)
{
    return {name, sizeof (Record), reinterpret_cast<UnitCtorFunc> (ctor), reinterpret_cast<UnitDtorFunc> (dtor)};
}

// Order counts here: the last check of the first test compares this list index by index with the
// wiring table. Only KelLimit, KelVerb, KelDelay and KelString expect a destructor.
const Registration registered[] = {
    unitWith ("KelDriveOS", &KelDriveOS_Ctor),
    unitWith ("KelOsc", &KelOsc_Ctor),
    unitWith ("KelSuperSaw", &KelSuperSaw_Ctor),
    unitWith ("KelSvf", &KelSvf_Ctor),
    unitWith ("KelLadder", &KelLadder_Ctor),
    unitWith ("KelLimit", &KelLimit_Ctor, &KelLimit_Dtor),
    unitWith ("KelVerb", &KelVerb_Ctor, &KelVerb_Dtor),
    unitWith ("KelBow", &KelBow_Ctor),
    unitWith ("KelBody", &KelBody_Ctor),
    unitWith ("KelFM", &KelFM_Ctor),
    unitWith ("KelWave", &KelWave_Ctor),
    unitWith ("KelDyn", &KelDyn_Ctor),
    unitWith ("KelTransient", &KelTransient_Ctor),
    unitWith ("KelDelay", &KelDelay_Ctor, &KelDelay_Dtor),
    unitWith ("KelString", &KelString_Ctor, &KelString_Dtor),
    unitWith ("KelModal", &KelModal_Ctor),
    unitWith ("KelCab", &KelCab_Ctor),
};

TEST (KelUGens, BootedServerKnowsTheUnitsWithTheirRecordsAndDestructors)
{
    // Constructing the server boots it, and the lookups below depend on that boot.
    kelunittest::UnitServer server;
    ASSERT_NE (server.processor.getWorld(), nullptr);
    for (const auto& r : registered)
    {
        const UnitDef* def = findUnitDef (r.name);
        ASSERT_NE (def, nullptr) << r.name;
        EXPECT_EQ (def->mAllocSize, r.size) << r.name;
        EXPECT_EQ (def->mUnitCtorFunc, r.ctor) << r.name;
        EXPECT_EQ (def->mUnitDtorFunc, r.dtor) << r.name;
        // Every unit is expected with no flags set.
        EXPECT_EQ (def->mFlags, 0u) << r.name;
    }

    // The group defines these and no other Kel units, and its wiring table names them in
    // the same order.
    int kelUnits = 0;
    // Walks every slot of the server's unit table and skips the slots that give null. The rfind at
    // position 0 is a prefix test, so only names that start with Kel count.
    for (int i = 0; i < gUnitDefLib->TableSize(); ++i)
        if (const UnitDef* def = gUnitDefLib->AtIndex (i))
        {
            const std::string name (reinterpret_cast<const char*> (def->mUnitDefName));
            if (name.rfind ("Kel", 0) != 0)
                continue;
            ++kelUnits;
            EXPECT_TRUE (std::any_of (std::begin (registered), std::end (registered),
                                      [&] (const Registration& r) { return name == r.name; }))
                << name;
        }
    // Each of the 17 listed units was found above, and each Kel unit found here is listed, so this
    // count makes the two sets equal.
    EXPECT_EQ (kelUnits, 17);
    ASSERT_EQ (numKelUnitShapes, (int) std::size (registered));
    for (int i = 0; i < numKelUnitShapes; ++i)
        EXPECT_STREQ (kelUnitShapes[i].name, registered[i].name);
}

// A definition that wires a unit with fewer inputs or outputs than it reads is refused
// by the unit: a log line and silence instead of reads past the wiring. The definition
// checks refuse such a definition before the server sees it; this is the unit's own
// defence behind them, so the definition is handed to the server's reader directly.
TEST (KelUGens, UnitWiredWithTooFewInputsOrOutputsOutputsSilence)
{
    // One miswiring: the unit, how many inputs and outputs its definition wires, and the log line
    // the unit must write.
    struct Case
    {
        const char* unit;
        int inputs, outputs;
        const char* line;
    };
    const Case cases[] = {
        {"KelOsc", 2, 1, "KelOsc: wired with 2 of its 4 inputs and 1 of its 1 outputs; it outputs silence"},
        {"KelSuperSaw", 4, 1, "KelSuperSaw: wired with 4 of its 4 inputs and 1 of its 2 outputs; it outputs silence"},
        {"KelBow", 5, 1, "KelBow: wired with 5 of its 6 inputs and 1 of its 1 outputs; it outputs silence"},
        {"KelDriveOS", 3, 1, "KelDriveOS: wired with 3 of its 4 inputs and 1 of its 1 outputs; it outputs silence"},
        {"KelLadder", 4, 1, "KelLadder: wired with 4 of its 5 inputs and 1 of its 1 outputs; it outputs silence"},
        {"KelSvf", 1, 1, "KelSvf: wired with 1 of its 5 inputs and 1 of its 1 outputs; it outputs silence"},
        {"KelFM", 4, 1, "KelFM: wired with 4 of its 5 inputs and 1 of its 1 outputs; it outputs silence"},
        {"KelWave", 3, 2, "KelWave: wired with 3 of its 7 inputs and 2 of its 2 outputs; it outputs silence"},
        {"KelLimit", 4, 2, "KelLimit: wired with 4 of its 5 inputs and 2 of its 2 outputs; it outputs silence"},
        {"KelVerb", 7, 2, "KelVerb: wired with 7 of its 8 inputs and 2 of its 2 outputs; it outputs silence"},
        {"KelDelay", 12, 1, "KelDelay: wired with 12 of its 12 inputs and 1 of its 2 outputs; it outputs silence"},
        {"KelString", 6, 1, "KelString: wired with 6 of its 8 inputs and 1 of its 1 outputs; it outputs silence"},
        {"KelDyn", 13, 2, "KelDyn: wired with 13 of its 14 inputs and 2 of its 2 outputs; it outputs silence"},
        {"KelTransient", 5, 1, "KelTransient: wired with 5 of its 5 inputs and 1 of its 2 outputs; it outputs silence"},
        {"KelBody", 5, 2, "KelBody: wired with 5 of its 6 inputs and 2 of its 2 outputs; it outputs silence"},
        {"KelModal", 2, 2, "KelModal: wired with 2 of its 9 inputs and 2 of its 2 outputs; it outputs silence"},
        {"KelCab", 4, 2, "KelCab: wired with 4 of its 5 inputs and 2 of its 2 outputs; it outputs silence"},
    };
    for (const auto& c : cases)
    {
        // A fresh server per case keeps the log to this case's line, and the shared definition
        // name miswired never meets an earlier definition.
        kelunittest::UnitServer server;
        server.defineUnchecked (kelunittest::unitDefinition (c.unit, c.inputs, c.outputs, "miswired"));
        // Every wired input gets the same nonzero value, 440.
        std::vector<float> inputs ((size_t) c.inputs, 440.0f);
        ASSERT_NE (server.start ("miswired", inputs), 0) << c.unit;
        // Four blocks over the default two channels; any nonzero sample on either channel fails
        // the case.
        for (const auto& channel : server.run (4))
            for (const float v : channel)
                ASSERT_EQ (v, 0.0f) << c.unit;
        // The exact line, with its wired and expected counts, must appear in the processor's log.
        EXPECT_TRUE (servertest::logContains (server.processor, c.line)) << c.unit;
    }
}

TEST (KelUGens, UnitListingOfKeldraRenderNamesTheUnits)
{
    juce::ChildProcess program;
    // Runs keldra_render with --units and reads its standard output. All output is read before the
    // wait, and the wait allows up to 60 seconds.
    ASSERT_TRUE (program.start (juce::StringArray{KELDRA_RENDER_BINARY, "--units"}, juce::ChildProcess::wantStdOut));
    const auto lines = juce::StringArray::fromLines (program.readAllProcessOutput());
    ASSERT_TRUE (program.waitForProcessToFinish (60000));
    EXPECT_EQ (program.getExitCode(), 0u);
    // StringArray::contains matches whole lines, so each unit name must stand on a line of its
    // own.
    for (const auto& r : registered)
        EXPECT_TRUE (lines.contains (r.name)) << r.name;
}
} // namespace kelUGensRegistrationTest
