/*
 * Checks definition bytes against the server's unit table, reads them into padded GraphDef lists,
 * and defines those lists in a world one entry at a time. checkSynthDefs must pass before
 * readCheckedSynthDefs runs. defineWhatFits then either installs each read entry, replacing one of
 * the same name, or frees it when the table has no room. defineSynthDefs chains all three steps
 * for a caller that holds the server lock.
 */
#include "defineSynthDefs.h"

#include "SynthDefChecker.h"
#include "alignGraphDefUnits.h"

#include <SC_GraphDef.h>
#include <SC_HiddenWorld.h>
#include <SC_Prototypes.h>
#include <SC_World.h>
#include <SC_WorldOptions.h>

#include <cstring>
#include <vector>

namespace
{
    bool serverKnowsUnit (const juce::String& className)
    {
        // The name buffer is zero-filled and receives one byte less than its size, so a long class
        // name is cut and still ends in a NUL before the lookup.
        int32 name[kSCNameLen]{};
        std::strncpy (reinterpret_cast<char*> (name), className.toRawUTF8(), sizeof (name) - 1);
        return GetUnitDef (name) != nullptr;
    }

    // GraphDef_Define's steps, one definition at a time: the world's table of definitions has
    // a fixed size, and a definition it cannot take would be dropped without being freed.
    void defineWhatFits (World* world, GraphDef* list)
    {
        auto* table = world->hw->mGraphDefLib;

        for (GraphDef* def = list; def != nullptr;)
        {
            // The next pointer is saved and then cleared, so each definition is added or freed on
            // its own rather than together with the rest of the list.
            GraphDef* next = def->mNext;
            def->mNext = nullptr;
            GraphDef* previous = World_GetGraphDef (world, def->mNodeDef.mName);
            // Replacing a definition frees its own slot plus one per variant. For example, a
            // previous entry with 2 variants frees 3 slots, so a new entry with 1 variant fits if
            // the count minus 3 plus 2 stays within the maximum.
            const int32 freed = previous != nullptr ? 1 + (int32) previous->mNumVariants : 0;

            if (table->NumItems() - freed + 1 + (int32) def->mNumVariants > table->MaxItems())
            {
                scprintf ("Refusing synth definition: '%s': the server holds no more than %d definitions\n",
                          reinterpret_cast<const char*> (def->mNodeDef.mName), (int) table->MaxItems());
                GraphDef_Free (def);
            }
            else
            {
                if (previous != nullptr)
                {
                    World_RemoveGraphDef (world, previous);

                    // The old definition leaves the table at once but is deleted only when no
                    // other holder keeps a reference to it.
                    if (--previous->mRefCount == 0)
                        GraphDef_DeleteMsg (world, previous);
                }

                World_AddGraphDef (world, def);
            }

            def = next;
        }
    }
} // namespace

bool checkSynthDefs (const void* data, size_t size)
{
    const auto problem = SynthDefChecker (serverKnowsUnit).findProblem (data, size);

    if (problem.isEmpty())
        return true;

    scprintf ("Refusing synth definition: %s\n", problem.toRawUTF8());
    return false;
}

bool checkSynthDefs (const juce::MemoryBlock& bytes)
{
    return checkSynthDefs (bytes.getData(), bytes.getSize());
}

GraphDef* readCheckedSynthDefs (World* world, const void* data, size_t size, GraphDef* list)
{
    // The reader wants a writable buffer; it only reads it.
    std::vector<char> buffer (static_cast<const char*> (data), static_cast<const char*> (data) + size);
    // GraphDef_Recv prepends what it reads to list, so passing an existing list returns the new
    // entries in front of it.
    GraphDef* read = GraphDef_Recv (world, buffer.data(), list);

    // Padding what was padded before changes nothing.
    alignGraphDefList (read);
    return read;
}

void defineSynthDefList (World* world, GraphDef* list)
{
    defineWhatFits (world, list);
}

bool defineCheckedSynthDefs (World* world, const juce::MemoryBlock& bytes)
{
    if (world == nullptr)
        return false;

    GraphDef* list = readCheckedSynthDefs (world, bytes.getData(), bytes.getSize(), nullptr);

    // Only an empty read counts as failure. The result says whether anything reached
    // defineWhatFits, not whether it fitted in the table.
    if (list == nullptr)
        return false;

    defineWhatFits (world, list);
    return true;
}

bool defineSynthDefs (World* world, const juce::MemoryBlock& bytes)
{
    // Short-circuits: a null world or a refused file stops before anything is read.
    return world != nullptr && checkSynthDefs (bytes) && defineCheckedSynthDefs (world, bytes);
}
