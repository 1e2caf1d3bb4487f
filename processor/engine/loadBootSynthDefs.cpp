/*
 * Loads boot definitions from each folder of SC_SYNTHDEF_PATH, or from the user synthdefs folder
 * when that variable is unset. Each folder's list is defined before the next folder is read.
 */
#include "loadBootSynthDefs.h"

#include "defineSynthDefs.h"
#include "readCheckedSynthDefFiles.h"

#include <SC_Codecvt.hpp>
#include <SC_Filesystem.hpp>
#include <SC_StringParser.h>
#include <SC_World.h>
#include <SC_WorldOptions.h>

#include <cstdlib>

void loadBootSynthDefs (World* world)
{
    if (const char* folders = std::getenv ("SC_SYNTHDEF_PATH"))
    {
        if (world->mVerbosity > 0)
            scprintf ("Loading synthdefs from path: %s\n", folders);

        for (SC_StringParser parser (folders, SC_STRPARSE_PATHDELIMITER); ! parser.AtEnd();)
            defineSynthDefList (world, readCheckedSynthDefFolder (world, parser.NextToken(), nullptr));

        // When the variable is set, the default folder is never read.
        return;
    }

    const auto folder = SC_Filesystem::instance().getDirectory (SC_Filesystem::DirName::UserAppSupport) / "synthdefs";

    if (world->mVerbosity > 0)
        scprintf ("Loading synthdefs from default path: %s\n", SC_Codecvt::path_to_utf8_str (folder).c_str());

    defineSynthDefList (world, readCheckedSynthDefFolder (world, folder, nullptr));
}
