/*
 * Loads unit-generator plug-in libraries from a folder tree with dlopen and keeps each accepted
 * handle in a process-wide list. loadPluginDirectory walks the tree and hands each candidate file
 * to loadPluginFile. That function checks the exported api_version and the optional server_type,
 * then calls the file's load with the global interface table. A file rejected at any step is
 * closed again and only logged. A load that throws still has its handle recorded before the
 * exception continues out of the walk.
 */
#include "loadPluginDirectory.h"

#include "UnitLibrary.h"

#include <SC_Filesystem.hpp>
#include <SC_InterfaceTable.h>
#include <SC_WorldOptions.h>

#include <boost/filesystem/operations.hpp>

#include <dlfcn.h>

#include <cstdio>
#include <iostream>
#include <sstream>

extern InterfaceTable gInterfaceTable;

namespace
{
    namespace bfs = boost::filesystem;

    constexpr int expectedApiVersion = 3;
    const std::string supernovaSuffix{ "_supernova" };
    const std::string indent{ "    " };

    using VersionFunction = int (*)();
    using LoadFunction = void (*) (InterfaceTable*);

    // The first release that no longer loads a plug-in of interface version v is named by
    // the key v + 1.
    const char* incompatibleSinceRelease (int version)
    {
        // Switching on version + 1 maps versions 0 and 1 to the first release and version 2 to the
        // second. Any other version gives null and the unknown-version text.
        switch (version + 1)
        {
            case 1:
            case 2:
                return "3.6.0";
            case 3:
                return "3.9.0";
            default:
                return nullptr;
        }
    }

    std::string versionMismatchMessage (const std::string& path, int version)
    {
        std::ostringstream text;
        text << "ERROR: API version mismatch: " << path << "\n";

        if (const char* release = incompatibleSinceRelease (version))
            text << indent << "This plugin is not compatible with SuperCollider >=" << release << "\n"
                 << indent << "The plugin has not been loaded; please find or compile a newer version.\n";
        else
            text << indent << "This plugin uses an unknown version of the interface.\n"
                 << indent << "You may need to update SuperCollider in order to use it.\n";

        // A path containing that folder name gets an extra line saying where its releases are
        // published.
        if (path.find ("SC3plugins") != std::string::npos)
            text << indent << "Releases of sc3-plugins can be downloaded from "
                 << "https://github.com/supercollider/sc3-plugins/releases\n";

        text << indent << "(Plugin's API version: " << version << ". Expected: " << expectedApiVersion << ")\n";
        return text.str();
    }

    bool endsWith (const std::string& text, const std::string& suffix)
    {
        return text.size() >= suffix.size() && text.compare (text.size() - suffix.size(), suffix.size(), suffix) == 0;
    }

    bool shouldSkip (const bfs::path& file)
    {
        const std::string stem = file.stem().string();
        // A stem already in loadedModules is skipped so that the same group is not registered
        // twice. The check uses the stem alone, so the same name in another folder is skipped too.
        return endsWith (stem, supernovaSuffix) || loadedModules().count (stem) != 0;
    }

    void loadPluginFile (const bfs::path& file)
    {
        const std::string path = file.string();
        scprintf ("Loading plugin: %s\n", path.c_str());

        // RTLD_NOW resolves every symbol at open, so a library with an unresolved symbol fails
        // here with dlerror's text rather than later.
        void* handle = dlopen (path.c_str(), RTLD_NOW);

        if (handle == nullptr)
        {
            scprintf ("*** ERROR: dlopen '%s' err '%s'\n", path.c_str(), dlerror());
            return;
        }

        auto apiVersion = reinterpret_cast<VersionFunction> (dlsym (handle, "api_version"));

        if (apiVersion == nullptr)
        {
            std::cout << "ERROR: API version not found: " << path << "\n"
                      << indent << "This file may not be a SuperCollider plugin.\n"
                      << std::endl;
            dlclose (handle);
            return;
        }

        // Only exactly expectedApiVersion is accepted; both older and newer files are closed.
        const int version = apiVersion();

        if (version != expectedApiVersion)
        {
            std::cout << versionMismatchMessage (path, version) << std::endl;
            dlclose (handle);
            return;
        }

        // A plug-in built for another server says so; it is passed over without a word.
        if (auto serverType = reinterpret_cast<VersionFunction> (dlsym (handle, "server_type")))
        {
            // Only a file that reports server type 0, or that lacks the symbol, goes on to load.
            if (serverType() != 0)
            {
                dlclose (handle);
                return;
            }
        }

        auto load = reinterpret_cast<LoadFunction> (dlsym (handle, "load"));

        if (load == nullptr)
        {
            scprintf ("*** ERROR: dlsym load err '%s'\n", dlerror());
            dlclose (handle);
            return;
        }

        // A file whose load throws is kept too, so that the teardown the failure leads to
        // unloads and closes it with the others.
        try
        {
            load (&gInterfaceTable);
        }
        catch (...)
        {
            pluginHandles().push_back (handle);
            throw;
        }

        // The handle stays open from here on, and pluginHandles is the only record of it.
        pluginHandles().push_back (handle);
    }
} // namespace

std::vector<void*>& pluginHandles()
{
    // A function-local static, created on first use, so it exists whenever a loader or the
    // teardown first asks for it.
    static std::vector<void*> handles;
    return handles;
}

void loadPluginDirectory (const bfs::path& folder, bool reportErrors)
{
    boost::system::error_code error;
    // symlink_option::recurse makes the walk follow linked folders.
    bfs::recursive_directory_iterator entry (folder, bfs::symlink_option::recurse, error);

    // An unopenable root folder is the only error whose report reportErrors can silence.
    if (error)
    {
        if (reportErrors)
        {
            scprintf ("*** ERROR: open directory failed '%s': %s\n", folder.string().c_str(), error.message().c_str());
            std::fflush (stdout);
        }

        return;
    }

    while (entry != bfs::recursive_directory_iterator())
    {
        const bfs::path path = entry->path();
        boost::system::error_code statusError;

        if (bfs::is_directory (path, statusError))
        {
            // no_push keeps the walk from descending into a folder that the server's file system
            // marks as skipped, although the folder entry itself was visited.
            if (SC_Filesystem::instance().shouldNotCompileDirectory (path))
                entry.no_push();
        }
        else if (path.extension() == ".so" && ! shouldSkip (path))
        {
            loadPluginFile (path);
        }

        // An iteration error ends the whole walk and is always reported. Plug-ins already loaded
        // stay in place.
        entry.increment (error);

        if (error)
        {
            scprintf ("*** ERROR: Could not iterate on directory '%s': %s\n", path.string().c_str(),
                      error.message().c_str());
            return;
        }
    }
}
