#pragma once

#include <juce_core/juce_core.h>

/** Ends the program through fail unless every job of the batch can run as it stands: its
    keys of the right types and in range, its out and save_state writable paths (not empty,
    no folder, no device), every output of the batch (all out and save_state) a file of its
    own, and no output one of the batch's inputs (@p batchFile, empty for a served request,
    and the jobs' state files). Runs before anything of the batch renders, so a bad job never
    leaves the jobs before it written. A job's save_state may name its own state, which is
    read before the job renders. @p source: the JSON text that holds the jobs under the key
    "jobs", from which a message quotes a number too large for a double as it stands.
*/
void checkBatch (const juce::Array<juce::var>& jobs, const juce::File& batchFile, const juce::String& source);

/** Ends the program through fail when a job sets a parameter the plug-in does not have:
    "no parameter <index>". */
void checkParameterIndices (const juce::Array<juce::var>& jobs, int numParameters);
