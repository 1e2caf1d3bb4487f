#pragma once

#include <juce_core/juce_core.h>

/** Keeps the regular file at an output's target open while the finished output is renamed
    over it, then closes it on a thread of its own. The rename only unlinks it, and the blocks
    of a large earlier render are freed at the last close instead: on that thread, while the
    processor and the process shut down, rather than inside the rename. The thread is not
    waited for: if the process ends first, its end closes the file, so the blocks are free
    either way by the time it has ended.

    Nothing at the target changes through it: it opens the file read-only, never follows a
    link and lets go at once of anything but a regular file.
*/
class ReplacedFileRelease
{
public:
    ReplacedFileRelease() = default;

    /** Closes what is still held (nothing after releaseInBackground()). */
    ~ReplacedFileRelease();

    /** Opens the regular file at @p target, if there is one; a link, a missing file or any
        other kind of file leaves nothing held. Call it just before the rename. */
    void hold (const juce::File& target);

    /** Whether hold() found a regular file to keep open. */
    bool isHolding() const noexcept { return handle >= 0; }

    /** Closes what is held on a thread of its own (here, when no thread can start). */
    void releaseInBackground() noexcept;

private:
    int handle = -1;

    JUCE_DECLARE_NON_COPYABLE (ReplacedFileRelease)
};
