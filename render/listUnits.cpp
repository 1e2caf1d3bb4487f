/*
 * Boots a processor at 48 kHz with 512-sample blocks and all buses, reads each name from the
 * server's global unit definition table, sorts them and prints them. A boot that leaves no world
 * prints nothing.
 */
#include "listUnits.h"

#include "SindralAudioProcessor.h"

#include <SC_Lib_Cintf.h>
#include <SC_UnitDef.h>

extern HashTable<UnitDef, Malloc>* gUnitDefLib;

namespace
{
    juce::StringArray knownUnitNames()
    {
        juce::StringArray names;

        if (gUnitDefLib == nullptr)
            return names;

        // Walks every slot of the table; empty slots return null and are skipped.
        for (int i = 0; i < gUnitDefLib->TableSize(); ++i)
            if (const UnitDef* def = gUnitDefLib->AtIndex (i))
                names.add (juce::String (reinterpret_cast<const char*> (def->mUnitDefName)));

        // Code point by code point, case-sensitive.
        names.sort (false);
        return names;
    }
} // namespace

int listUnits()
{
    SindralAudioProcessor processor;
    processor.enableAllBuses();
    processor.setRateAndBufferSizeDetails (48000.0, 512);
    processor.prepareToPlay (48000.0, 512);

    if (processor.getWorld() != nullptr)
        for (const auto& name : knownUnitNames())
            std::puts (name.toRawUTF8());

    processor.releaseResources();
    return 0;
}
