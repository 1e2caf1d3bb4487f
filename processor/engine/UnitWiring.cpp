#include "UnitWiring.h"

#include "UnitWiringRules.h"

#include <KelUGens.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace
{
    constexpr uint8_t kelRates = UnitWirings::scalar | UnitWirings::control | UnitWirings::audio;

    using Rule = UnitWiring::Rule;

    // Written at build time from the server's class library.
    const UnitWiring generatedTable[] = {
#include "UnitWiringTable.inc"
    };

    /** Every wiring by name: the generated table, replaced by what the Kel units and later
        declarations say, replaced by the hand-written rules.
    */
    class Registry
    {
    public:
        Registry()
        {
            for (const auto& wiring : generatedTable)
                byName[wiring.name] = wiring;

            for (int i = 0; i < numKelUnitShapes; ++i)
            {
                const auto& shape = kelUnitShapes[i];
                // Inputs past the row's are not read, so any number of them is harmless.
                byName[shape.name] = {
                    shape.name, kelRates, shape.numInputs, UnitWiring::unbounded, shape.numOutputs, shape.numOutputs, 0
                };
            }

            addRules();
        }

        const UnitWiring* find (std::string_view name)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            const auto found = byName.find (name);
            return found == byName.end() ? nullptr : &found->second;
        }

        void declare (const UnitWiring* wirings, size_t count)
        {
            const std::lock_guard<std::mutex> lock (mutex);

            for (size_t i = 0; i < count; ++i)
                byName[wirings[i].name] = wirings[i];

            addRules();
        }

        std::vector<std::string> names()
        {
            const std::lock_guard<std::mutex> lock (mutex);
            std::vector<std::string> result;

            for (const auto& entry : byName)
                result.push_back (entry.first);

            return result;
        }

    private:
        std::mutex mutex;
        std::map<std::string, UnitWiring, std::less<>> byName; // nodes stay put: find hands out pointers

        void addRules()
        {
            for (size_t i = 0; i < UnitWiringRules::tableSize; ++i)
                byName[UnitWiringRules::table[i].name] = UnitWiringRules::table[i];
        }
    };

    Registry& registry()
    {
        static Registry instance;
        return instance;
    }
} // namespace

namespace UnitWirings
{
    const UnitWiring* find (std::string_view className)
    {
        return registry().find (className);
    }

    bool declare (const UnitWiring* wirings, size_t count)
    {
        registry().declare (wirings, count);
        return true;
    }

    std::vector<std::string> names()
    {
        return registry().names();
    }
} // namespace UnitWirings
