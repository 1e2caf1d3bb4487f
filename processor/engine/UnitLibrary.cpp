// The server library's start-up, replaced: the tables, the static unit-generator groups
// in one fixed order, and the plug-in folders.
#include "UnitLibrary.h"

#include "DiskIOGroup.h"
#include "loadPluginDirectory.h"
#include "replaceSynthDefCommands.h"

#include "KelUGens.h"
#include "MouseInputUnits.h"

#include <SC_BufGen.h>
#include <SC_Filesystem.hpp>
#include <SC_InterfaceTable.h>
#include <SC_Lib_Cintf.h>
#include <SC_UnitDef.h>

#include <boost/filesystem/operations.hpp>

#include <cstdlib>

void IO_Load (InterfaceTable*);
void Osc_Load (InterfaceTable*);
void Delay_Load (InterfaceTable*);
void BinaryOp_Load (InterfaceTable*);
void Filter_Load (InterfaceTable*);
void Gendyn_Load (InterfaceTable*);
void LF_Load (InterfaceTable*);
void Noise_Load (InterfaceTable*);
void MulAdd_Load (InterfaceTable*);
void Grain_Load (InterfaceTable*);
void Pan_Load (InterfaceTable*);
void Reverb_Load (InterfaceTable*);
void Trigger_Load (InterfaceTable*);
void UnaryOp_Load (InterfaceTable*);
void PhysicalModeling_Load (InterfaceTable*);
void Test_Load (InterfaceTable*);
void Demand_Load (InterfaceTable*);
void DynNoise_Load (InterfaceTable*);
void FFT_UGens_Load (InterfaceTable*);
void Chaos_Load (InterfaceTable*);
void PV_ThirdParty_Load (InterfaceTable*);
void UnpackFFTUGens_Load (InterfaceTable*);
void DemoUGens_Load (InterfaceTable*);

void initMiscCommands();
extern InterfaceTable gInterfaceTable;

// The library's tables, which its own start-up file would define.
Malloc gMalloc;
// These stay null until initializeUnitLibrary creates them.
HashTable<SC_LibCmd, Malloc>* gCmdLib = nullptr;
HashTable<UnitDef, Malloc>* gUnitDefLib = nullptr;
HashTable<BufGen, Malloc>* gBufGenLib = nullptr;
HashTable<PlugInCmd, Malloc>* gPlugInCmds = nullptr;
SC_LibCmd* gCmdArray[NUMBER_OF_COMMANDS];

namespace
{
    using LoadFunction = void (*) (InterfaceTable*);

    // Pairs a group's name, recorded in loadedModules, with the load function that registers its
    // units.
    struct StaticGroup
    {
        const char* name;
        LoadFunction load;
    };

    // Array order is registration order; getStaticGroupNames reports it, and KelUGens comes last.
    const StaticGroup staticGroups[] = {
        { "IOUGens", IO_Load },
        { "OscUGens", Osc_Load },
        { "DelayUGens", Delay_Load },
        { "BinaryOpUGens", BinaryOp_Load },
        { "FilterUGens", Filter_Load },
        { "GendynUGens", Gendyn_Load },
        { "LFUGens", LF_Load },
        { "NoiseUGens", Noise_Load },
        { "MulAddUGens", MulAdd_Load },
        { "GrainUGens", Grain_Load },
        { "PanUGens", Pan_Load },
        { "ReverbUGens", Reverb_Load },
        { "TriggerUGens", Trigger_Load },
        { "UnaryOpUGens", UnaryOp_Load },
        { "DiskIO_UGens", DiskIO_Load },
        { "PhysicalModelingUGens", PhysicalModeling_Load },
        { "TestUGens", Test_Load },
        { "DemandUGens", Demand_Load },
        { "DynNoiseUGens", DynNoise_Load },
        { "FFT_UGens", FFT_UGens_Load },
        { "ChaosUGens", Chaos_Load },
        { "PV_ThirdParty", PV_ThirdParty_Load },
        { "UnpackFFTUGens", UnpackFFTUGens_Load },
        { "DemoUGens", DemoUGens_Load },
        { "KelUGens", KelUGens_Load },
    };

    constexpr size_t maxFolderNameLength = 255;

    // Each ':'-separated entry, empty ones included, cut to its first 255 characters.
    void loadPluginFolderList (const char* folders)
    {
        // Trace for "/a::/b". The first find returns 2, giving entry "/a" and start 3. The next
        // find returns 3, giving an empty entry and start 4. The last find returns npos, giving
        // "/b", and the loop breaks. That is three calls. A trailing ':' likewise yields a final
        // empty entry.
        const std::string list (folders);
        size_t start = 0;

        for (;;)
        {
            const size_t end = list.find (':', start);
            const std::string entry = list.substr (start, end == std::string::npos ? std::string::npos : end - start);
            loadPluginDirectory (entry.substr (0, maxFolderNameLength), true);

            if (end == std::string::npos)
                break;

            start = end + 1;
        }
    }

    // Scan order: the resource "plugins" folder only when it exists, then the system and user
    // extension folders, then any SC_PLUGIN_PATH list.
    void loadDefaultPluginFolders()
    {
        using DirName = SC_Filesystem::DirName;
        auto& filesystem = SC_Filesystem::instance();

        const auto resourcePlugins = filesystem.getDirectory (DirName::Resource) / "plugins";

        if (boost::filesystem::is_directory (resourcePlugins))
            loadPluginDirectory (resourcePlugins, true);

        loadPluginDirectory (filesystem.getDirectory (DirName::SystemExtension), false);
        loadPluginDirectory (filesystem.getDirectory (DirName::UserExtension), false);

        if (const char* environmentFolders = std::getenv ("SC_PLUGIN_PATH"))
            loadPluginFolderList (environmentFolders);
    }
} // namespace

std::vector<std::string> getStaticGroupNames()
{
    std::vector<std::string> names;

    for (const auto& group : staticGroups)
        names.emplace_back (group.name);

    return names;
}

std::set<std::string>& loadedModules()
{
    // Created on first call and kept for the process; nothing here removes names.
    static std::set<std::string> names;
    return names;
}

void initializeUnitLibrary (const char* pluginFolders)
{
    // The tables are created first because the command and group registrations below insert into
    // them.
    gCmdLib = new HashTable<SC_LibCmd, Malloc> (&gMalloc, 64, true);
    gUnitDefLib = new HashTable<UnitDef, Malloc> (&gMalloc, 512, true);
    gBufGenLib = new HashTable<BufGen, Malloc> (&gMalloc, 512, true);
    gPlugInCmds = new HashTable<PlugInCmd, Malloc> (&gMalloc, 64, true);

    // initMiscCommands fills the command table before replaceSynthDefCommands runs.
    initMiscCommands();
    replaceSynthDefCommands();

    // Groups load one at a time in array order, and each name is recorded only after its load
    // function returns.
    for (const auto& group : staticGroups)
    {
        group.load (&gInterfaceTable);
        loadedModules().insert (group.name);
    }

    // The world loads the synth-definition folders before its boot defines the mouse
    // units; defining them here too lets the first boot's definitions use them.
    defineMouseUnits (&gInterfaceTable);

    // Null runs the default scan, an empty text scans nothing, and anything else is read as a ':'
    // list.
    if (pluginFolders == nullptr)
        loadDefaultPluginFolders();
    else if (*pluginFolders != '\0')
        loadPluginFolderList (pluginFolders);
}

// The library's world creation calls this once per process.
void initialize_library (const char* pluginFolders)
{
    // Forwards the library's call unchanged, so the library's world creation gets this file's
    // tables, groups and folder scan.
    initializeUnitLibrary (pluginFolders);
}
