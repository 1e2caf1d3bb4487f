#pragma once

#include <juce_core/juce_core.h>

/** The command-line arguments after the program name, as Unicode text. */
juce::StringArray commandLineArguments (int argc, char* argv[]);
