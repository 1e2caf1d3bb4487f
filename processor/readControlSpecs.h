#pragma once

#include "parseSynthDefHeader.h"

#include <juce_core/juce_core.h>

/** Control specs from the text-archive form of a synth description's metadata: each quoted
    control name that refers to an object "o[N]" gets the minval, maxval and step of the
    ControlSpec object N. Pairs that are not complete are left out.
*/
ControlSpecList readTextArchiveSpecs (const juce::String& text);

/** Control specs from a plain "spec" text: one control a line as name, minimum, maximum and
    step; empty lines and lines starting with "#" are skipped, shorter lines ignored.
*/
ControlSpecList readSpecLines (const juce::String& text);

/** The control specs of the metadata file next to @p definitionFile: the ".txarcmeta" file
    when it exists, else the ".spec" file; an empty list without either. Only regular files
    (or links to them) are read: one of another kind is passed over as if it were missing,
    with a log line added to @p notes.
*/
ControlSpecList readControlSpecs (const juce::File& definitionFile, juce::StringArray& notes);
