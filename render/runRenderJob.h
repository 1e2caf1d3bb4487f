#pragma once

#include <juce_core/juce_core.h>

/** Renders the JSON job in @p jobFile; returns the exit code (0, or 2 on any failure). */
int runRenderJob (const juce::File& jobFile);
