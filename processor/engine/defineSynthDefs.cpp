#include "defineSynthDefs.h"

#include "SynthDefChecker.h"

#include <SC_GraphDef.h>
#include <SC_Prototypes.h>
#include <SC_WorldOptions.h>
#include <SC_World.h>

#include <cstring>
#include <vector>

namespace
{
    bool serverKnowsUnit (const juce::String& className)
    {
        int32 name[kSCNameLen] {};
        std::strncpy (reinterpret_cast<char*> (name), className.toRawUTF8(), sizeof (name) - 1);
        return GetUnitDef (name) != nullptr;
    }
} // namespace

bool defineSynthDefs (World* world, const juce::MemoryBlock& bytes)
{
    if (world == nullptr)
        return false;

    const auto problem = SynthDefChecker (serverKnowsUnit).findProblem (bytes.getData(), bytes.getSize());

    if (problem.isNotEmpty())
    {
        scprintf ("Refusing synth definition: %s\n", problem.toRawUTF8());
        return false;
    }

    // The reader wants a writable buffer; it only reads it.
    std::vector<char> buffer (static_cast<const char*> (bytes.getData()),
                              static_cast<const char*> (bytes.getData()) + bytes.getSize());
    GraphDef* list = GraphDef_Recv (world, buffer.data(), nullptr);

    if (list == nullptr)
        return false;

    GraphDef_Define (world, list);
    return true;
}
