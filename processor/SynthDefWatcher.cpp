/*
 * Polls a folder for .scsyndef files on a juce::Timer and hands rewritten ones to the processor's
 * state. watch sets the folder and starts the timer. timerCallback lists the files, compares their
 * stat times with fileTimes, and calls reload for each newer one. reload reads the file within a
 * size limit, takes its name from the header, reads its control specs, and walks the node tree
 * with replaceSynthDefInTree, which calls the owner's replaceSynthDef on each matching node.
 * fileTimes is the only state kept between polls, and stopWatching clears it.
 */
#include "SynthDefWatcher.h"

#include "BoundedInput.h"

#include "SindralAudioProcessor.h"
#include "StateIds.h"
#include "engine/Logging.h"
#include "readControlSpecs.h"

#include <sys/stat.h>

namespace
{
    // Far beyond any real definition file; a larger file is not read at all.
    constexpr juce::int64 maxDefinitionFileBytes = 64 * 1024 * 1024;

    juce::File resolveFolder (const juce::String& folderText)
    {
        // A relative folder text depends on the process's current directory at each poll; an
        // absolute one is used as it stands.
        return juce::File::getCurrentWorkingDirectory().getChildFile (folderText);
    }

    // Whole seconds: a rewrite within the recorded second is not seen until a later one.
    juce::int64 modificationTimeMs (const juce::File& file)
    {
        // A file stat cannot read gives 0, which never counts as newer than a recorded time.
        struct stat info;

        if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
            return 0;

        return (juce::int64) info.st_mtime * 1000;
    }
} // namespace

void SynthDefWatcher::stopWatching()
{
    stopTimer();
    fileTimes.clear();
    folder.clear();
}

// Every call starts over, so files already in the folder are only recorded on the next poll and
// not reloaded.
void SynthDefWatcher::watch (const juce::String& folderText, int intervalMs)
{
    stopWatching();
    folder = folderText;

    if (folder.isNotEmpty())
        startTimer (intervalMs);
}

juce::File SynthDefWatcher::getFolder() const
{
    return folder.isEmpty() ? juce::File() : resolveFolder (folder);
}

//==============================================================================
void SynthDefWatcher::timerCallback()
{
    if (folder.isEmpty())
        return;

    const auto directory = resolveFolder (folder);

    if (! directory.isDirectory())
        return;

    // Not recursive: only files directly in the folder that match the pattern.
    for (const auto& entry : juce::RangedDirectoryIterator (directory, false, "*.scsyndef", juce::File::findFiles))
    {
        const auto file = entry.getFile();
        const auto path = file.getFullPathName();
        const auto time = modificationTimeMs (file);
        const auto known = fileTimes.find (path);

        // A file seen for the first time, including one created after watching began, is recorded
        // but not reloaded.
        if (known == fileTimes.end())
        {
            fileTimes[path] = time;
            continue;
        }

        // An equal or older time is skipped, and the stored time is left as it was.
        if (known->second >= time)
            continue;

        // Recorded before reloading, so a reload that fails is not tried again until the file's
        // time grows.
        known->second = time;
        reload (file);
    }
}

void SynthDefWatcher::reload (const juce::File& file)
{
    juce::MemoryBlock bytes;

    // Gone since the folder was listed: nothing to say until it comes back.
    if (fileKindOf (file) == FileKind::absent)
        return;

    switch (readRegularFile (file, maxDefinitionFileBytes, bytes))
    {
        case ReadResult::ok: break;
        case ReadResult::tooLarge:
            logFormatted (&owner->getLogger(), "Synth definition file too large: %s\n",
                          file.getFullPathName().toRawUTF8());
            return;
        case ReadResult::notRegular:
            logFormatted (&owner->getLogger(), "Synth definition file is not a regular file: %s\n",
                          file.getFullPathName().toRawUTF8());
            return;
        // An unreadable file is skipped without a message.
        case ReadResult::unreadable: return;
    }

    juce::String name;

    try
    {
        name = parseSynthDefHeader (bytes).name;
    }
    catch (const InvalidSynthDef&)
    {
        // A header that does not parse is skipped silently; the tree is not touched.
        return;
    }

    juce::StringArray notes;
    const auto specs = readControlSpecs (file, notes);

    for (const auto& note : notes)
        logFormatted (&owner->getLogger(), "%s", note.toRawUTF8());
    auto& state = owner->getState();
    bool anyReplaced = false;

    // The rewrite is the watcher's own: the state listener must not react to each step.
    state.removeListener (owner);
    // anyReplaced is passed by reference and set by every level of the walk.
    replaceSynthDefInTree (state.getChildWithName (StateIds::rootnode), name, bytes, specs, anyReplaced);
    state.addListener (owner);

    // A definition the server refused has been reported already; rebuilding would only
    // restart the nodes that keep playing the old one.
    if (! anyReplaced)
        return;

    // Runs after the listener is back, and rebuilds from the rewritten tree.
    owner->reloadNodeContainer();
    owner->updateHostDisplay (juce::AudioProcessor::ChangeDetails().withParameterInfoChanged (true));
    logFormatted (&owner->getLogger(), "Auto-reloaded SynthDef: %s\n", name.toRawUTF8());
}

bool SynthDefWatcher::replaceSynthDefInTree (const juce::ValueTree& tree, const juce::String& name,
                                             juce::MemoryBlock& bytes, const ControlSpecList& specs, bool& anyReplaced)
{
    bool matched = false;

    for (auto child : tree)
    {
        if (child.hasType (StateIds::groupnode))
        {
            // The recursive call comes before ||, so every group is walked even after a match has
            // been found.
            matched = replaceSynthDefInTree (child, name, bytes, specs, anyReplaced) || matched;
        }
        else if ((child.hasType (StateIds::fxnode) || child.hasType (StateIds::notenode)) &&
                 child[StateIds::synthName].toString() == name)
        {
            matched = true;
            // replaceSynthDef comes first so it runs for every matching node, each defining the
            // same bytes again; one refusal does not stop the others.
            anyReplaced = owner->replaceSynthDef (bytes, child, specs) || anyReplaced;
        }
    }

    return matched;
}
