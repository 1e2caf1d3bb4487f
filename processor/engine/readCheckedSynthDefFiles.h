#pragma once

#include <boost/filesystem/path.hpp>

struct GraphDef;
struct World;

/** Whether a file name is a synth definition file's (".scsyndef"). */
bool isSynthDefFile (const boost::filesystem::path& path);

/** Reads a definition file through the same checks as a state's definitions
    (checkSynthDefs, then readCheckedSynthDefs with its alignment padding) and returns what
    it holds in front of @p list. A file that is not a regular file, is too large, cannot be
    read or is refused is logged and leaves @p list as it was. Allocates: call it off the
    audio thread.
*/
GraphDef* readCheckedSynthDefFile (World* world, const boost::filesystem::path& path, GraphDef* list);

/** readCheckedSynthDefFile on every definition file under @p folder, its sub-folders
    included (except those the server's file system skips), in front of @p list. Links to
    folders are not walked. An unreadable folder is logged.
*/
GraphDef* readCheckedSynthDefFolder (World* world, const boost::filesystem::path& folder, GraphDef* list);
