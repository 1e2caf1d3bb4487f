#pragma once

#include "SindralAudioProcessor.h"

/** The processor a fuzz target hands its inputs to: made on first use with JUCE initialised,
    all its buses enabled and prepared at 48 kHz in blocks of 64, so that its world runs.
    It is deleted at exit, before the server's static objects.
*/
SindralAudioProcessor& preparedFuzzProcessor();
