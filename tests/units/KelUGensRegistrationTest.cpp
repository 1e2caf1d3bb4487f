// The group KelUGens as the booted server knows it: names, record sizes, constructors,
// destructors and flags, and keldra_render --units.

#include "KelBow.h"
#include "KelOsc.h"
#include "KelSuperSaw.h"
#include "KelWave.h"
#include "KelUnitTestSupport.h"

#include <SC_Prototypes.h>
#include <SC_UnitDef.h>
#include <gtest/gtest.h>

#include <cstring>

namespace
{
UnitDef* findUnitDef (const char* name)
{
    int32 key[kSCNameLen] {};
    std::strncpy (reinterpret_cast<char*> (key), name, sizeof (key) - 1);
    return GetUnitDef (key);
}

struct Registration
{
    const char* name;
    size_t size;
    UnitCtorFunc ctor;
};

const Registration registered[] = {
    { "KelOsc", sizeof (KelOsc), reinterpret_cast<UnitCtorFunc> (&KelOsc_Ctor) },
    { "KelSuperSaw", sizeof (KelSuperSaw), reinterpret_cast<UnitCtorFunc> (&KelSuperSaw_Ctor) },
    { "KelBow", sizeof (KelBow), reinterpret_cast<UnitCtorFunc> (&KelBow_Ctor) },
    { "KelWave", sizeof (KelWave), reinterpret_cast<UnitCtorFunc> (&KelWave_Ctor) },
};

// Names of the group that later work adds; none may be defined yet.
const char* const notYetRegistered[] = { "KelDriveOS", "KelSvf",   "KelLadder", "KelLimit", "KelVerb",
                                         "KelBody",    "KelFM",    "KelDyn",    "KelTransient",
                                         "KelDelay",   "KelString", "KelModal", "KelCab" };

TEST (KelUGens, BootedServerKnowsTheUnitsWithTheirRecordsAndNoDestructors)
{
    kelunittest::UnitServer server;
    ASSERT_NE (server.processor.getWorld(), nullptr);
    for (const auto& r : registered)
    {
        const UnitDef* def = findUnitDef (r.name);
        ASSERT_NE (def, nullptr) << r.name;
        EXPECT_EQ (def->mAllocSize, r.size) << r.name;
        EXPECT_EQ (def->mUnitCtorFunc, r.ctor) << r.name;
        EXPECT_EQ (def->mUnitDtorFunc, nullptr) << r.name;
        EXPECT_EQ (def->mFlags, 0u) << r.name;
    }
    for (const char* name : notYetRegistered)
        EXPECT_EQ (findUnitDef (name), nullptr) << name;
}

TEST (KelUGens, UnitListingOfKeldraRenderNamesTheUnits)
{
    juce::ChildProcess program;
    ASSERT_TRUE (program.start (juce::StringArray { KELDRA_RENDER_BINARY, "--units" }, juce::ChildProcess::wantStdOut));
    const auto lines = juce::StringArray::fromLines (program.readAllProcessOutput());
    ASSERT_TRUE (program.waitForProcessToFinish (60000));
    EXPECT_EQ (program.getExitCode(), 0u);
    for (const auto& r : registered)
        EXPECT_TRUE (lines.contains (r.name)) << r.name;
    for (const char* name : notYetRegistered)
        EXPECT_FALSE (lines.contains (name)) << name;
}
} // namespace
