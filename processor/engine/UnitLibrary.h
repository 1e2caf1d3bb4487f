#pragma once

#include <set>
#include <string>
#include <vector>

/** Names of the unit-generator groups already registered in this process (the static
    groups, and "UIUGens" from every processor): the plug-in loader skips files of these
    names. Never cleared.
*/
std::set<std::string>& loadedModules();

/** The names of the static groups in the order they are registered, KelUGens last. */
std::vector<std::string> getStaticGroupNames();

/** One-time start-up of the server's command, unit, buffer-generator and plug-in command
    tables: registers the server's commands, the static groups in their fixed order, then
    loads the plug-in files of the ':'-separated folders of @p pluginFolders. An empty text
    scans nothing; null runs the server's default scan (its resource plug-in folder, its
    extension folders and SC_PLUGIN_PATH). Throws when a table cannot be allocated.
*/
void initializeUnitLibrary (const char* pluginFolders);
