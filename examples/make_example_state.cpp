// Writes the state of the bundled example: one swept, enveloped saw whose envelope gate
// follows control bus 0, which the example job opens and closes.
#include "support/StateBuilder.h"
#include "support/TestPatches.h"

#include <juce_events/juce_events.h>

#include <cstdio>

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::fputs ("usage: make_example_state <state file>\n", stderr);
        return 2;
    }

    StateBuilder state;
    auto synth = state.addSynth (1001, TestPatches::sweptSaw());
    StateBuilder::mapParameter (synth, "gate", 0);
    state.setControlBus (0, 0.0);
    state.getState().getChildWithName ("controlbuses").getChild (0).setProperty ("cbName", "Gate", nullptr);

    if (! state.writeBlob (argv[1]))
    {
        std::fprintf (stderr, "cannot write %s\n", argv[1]);
        return 2;
    }

    return 0;
}
