// A changed control value, run from the command ring on the audio thread.
#include "NodeControlChange.h"

#include "SindralAudioProcessor.h"

void NodeControlChange::operator() (SindralAudioProcessor&) const
{
    processor->getServerHandle().setNodeControl (nodeID, controlIndex, value);
}
