/*
 * Reads synth definition files from disk into GraphDef lists, refusing anything that is not a
 * bounded regular file or that fails checkSynthDefs. readCheckedSynthDefFolder walks a tree
 * without following links and feeds every matching file to readCheckedSynthDefFile. It threads one
 * list through the walk, so each file's definitions end up in front of the previous ones.
 */
#include "readCheckedSynthDefFiles.h"

#include "defineSynthDefs.h"

#include <SC_Filesystem.hpp>
#include <SC_GraphDef.h>
#include <SC_Prototypes.h>
#include <SC_World.h>
#include <SC_WorldOptions.h>

#include <boost/filesystem/operations.hpp>

#include <fstream>
#include <iterator>
#include <string>

namespace bfs = boost::filesystem;

namespace
{
    // What is read of a definition file at most.
    constexpr std::uintmax_t maxDefinitionFileBytes = 64 * 1024 * 1024;
} // namespace

bool isSynthDefFile (const bfs::path& path)
{
    // The comparison is case-sensitive, so an upper-case extension is not taken.
    return path.extension() == ".scsyndef";
}

GraphDef* readCheckedSynthDefFile (World* world, const bfs::path& path, GraphDef* list)
{
    boost::system::error_code error;

    // A pipe or a device would block the reader or never end.
    if (! bfs::is_regular_file (path, error) || bfs::file_size (path, error) > maxDefinitionFileBytes || error)
    {
        scprintf ("Refusing synth definition file '%s': not a regular file of at most %d MB\n", path.string().c_str(),
                  (int) (maxDefinitionFileBytes >> 20));
        return list;
    }

    std::ifstream in (path.string(), std::ios::binary);
    // The whole file is read into memory; the cap above bounds the size of this copy.
    const std::string bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());

    // Reaching end of file is the normal finish; only a failure before it refuses the file.
    if (! in.good() && ! in.eof())
    {
        scprintf ("Refusing synth definition file '%s': it cannot be read\n", path.string().c_str());
        return list;
    }

    if (! checkSynthDefs (bytes.data(), bytes.size()))
        return list;

    return readCheckedSynthDefs (world, bytes.data(), bytes.size(), list);
}

GraphDef* readCheckedSynthDefFolder (World* world, const bfs::path& folder, GraphDef* list)
{
    boost::system::error_code error;

    // Links are not followed: a link to a parent would make the walk endless.
    for (bfs::recursive_directory_iterator entry (folder, error), end; ! error && entry != end;
         entry.increment (error))
    {
        const bfs::path path = entry->path();

        // symlink_status looks at the entry itself, so a link to a folder is not treated as a
        // folder and is not entered.
        if (bfs::is_directory (entry->symlink_status()))
        {
            if (SC_Filesystem::instance().shouldNotCompileDirectory (path))
                entry.disable_recursion_pending();
        }
        else if (isSynthDefFile (path))
        {
            // A refused file leaves list unchanged, and the walk continues.
            list = readCheckedSynthDefFile (world, path, list);
        }
    }

    // An iteration error ends the loop, yet the definitions read before it are still returned.
    if (error)
        scprintf ("Could not read the synth definition folder '%s': %s\n", folder.string().c_str(),
                  error.message().c_str());

    return list;
}
