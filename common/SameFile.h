#pragma once

#include <juce_core/juce_core.h>

/** A text that is the same for two paths exactly when they name one file: for a file that
    exists, its device and inode (so links and hard links to it share it); for one that does
    not exist yet, its path with the folders on the way resolved through their links, so that
    "sub/d.wav" and "lnk/d.wav" with lnk a link to sub are one output before either is
    written. An empty text for an empty path. Use it to tell an output from the run's inputs
    and from its other outputs, one lookup per path.
*/
juce::String fileIdentity (const juce::File& file);

/** True when @p a and @p b name one file (see fileIdentity). */
bool isSameFile (const juce::File& a, const juce::File& b);
