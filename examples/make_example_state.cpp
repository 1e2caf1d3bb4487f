// Writes the states of the bundled examples:
// - swept-saw.state: one swept, enveloped saw whose envelope gate follows control bus 0,
//   which the swept-saw job opens and closes;
// - sine-voices.state: sine voices on every key, which the sine-voices job plays with notes, with
//   control bus 0 mapped to the voices' level.
#include "support/StateBuilder.h"
#include "support/TestPatches.h"

#include <juce_events/juce_events.h>

#include <cstdio>

namespace
{
    bool writeState (const StateBuilder& state, const juce::File& file)
    {
        if (state.writeBlob (file.getFullPathName().toStdString()))
            return true;

        std::fprintf (stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
        return false;
    }

    StateBuilder sweptSawState()
    {
        StateBuilder state;
        auto synth = state.addSynth (1001, TestPatches::sweptSaw());
        StateBuilder::mapParameter (synth, "gate", 0);
        state.setControlBus (0, 0.0);
        state.getState().getChildWithName ("controlbuses").getChild (0).setProperty ("cbName", "Gate", nullptr);
        return state;
    }

    StateBuilder sineVoicesState()
    {
        StateBuilder state;
        auto voices = state.addVoices (1001, TestPatches::sineVoice());
        StateBuilder::mapParameter (voices, "level", 0);
        state.setControlBus (0, 0.3);
        state.getState().getChildWithName ("controlbuses").getChild (0).setProperty ("cbName", "Level", nullptr);
        return state;
    }
} // namespace

int main (int argc, char* argv[])
{
    if (argc < 2 || argc > 3)
    {
        std::fputs ("usage: make_example_state <swept-saw state> [<sine-voices state>]\n", stderr);
        return 2;
    }

    const auto cwd = juce::File::getCurrentWorkingDirectory();

    if (! writeState (sweptSawState(), cwd.getChildFile (argv[1])))
        return 2;

    if (argc == 3 && ! writeState (sineVoicesState(), cwd.getChildFile (argv[2])))
        return 2;

    return 0;
}
