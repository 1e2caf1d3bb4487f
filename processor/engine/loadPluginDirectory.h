#pragma once

#include <boost/filesystem/path.hpp>

#include <vector>

/** Handles of the loaded unit-generator plug-in files, in load order. Emptied only by the
    world teardown that unloads plug-ins.
*/
std::vector<void*>& pluginHandles();

/** Walks @p folder and its subfolders (following links, skipping help, version-control and
    similar folders) and loads every ".so" file of the server's plug-in interface, except
    files whose stem ends in "_supernova" or names a group already registered. Only a
    folder that cannot be opened depends on @p reportErrors for its message.
*/
void loadPluginDirectory (const boost::filesystem::path& folder, bool reportErrors);
