#pragma once

#include <juce_core/juce_core.h>

/** A text that is the same for two paths exactly when they name one file: for a file that
    exists, its device and inode (on Windows its volume and file ID), so links, hard links
    and other spellings share it; for one that does not exist yet, its folder's identity and
    its name, so "sub/d.wav" and "lnk/d.wav" are one output before either is written when
    lnk is a link to sub or a bind mount of it. On Windows the name is compared as the file
    system compares names, without case, and a device or pipe is known by its name alone,
    never opened. An empty text for an empty path. Use it to tell an output from the run's
    inputs and from its other outputs, one lookup per path.
*/
juce::String fileIdentity (const juce::File& file);

/** True when @p a and @p b name one file (see fileIdentity). */
bool isSameFile (const juce::File& a, const juce::File& b);
