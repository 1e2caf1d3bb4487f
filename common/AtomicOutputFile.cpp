#include "AtomicOutputFile.h"

#include "BackgroundFileSync.h"
#include "BoundedInput.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <set>

#if JUCE_WINDOWS
#include "WindowsPath.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <ctime>
#include <unistd.h>
#endif

namespace
{
    // The temporary files of this process that are not committed yet; once closed, the
    // process is ending and nothing is made or renamed any more.
    struct Temporaries
    {
        std::mutex lock;
        std::set<juce::String> paths;
        bool closed = false;
    };

    // Never destroyed: a thread that a plug-in's exit or a stop leaves running may still make
    // or remove a temporary while the process's static objects go.
    Temporaries& temporaries()
    {
        static auto& instance = *new Temporaries;
        return instance;
    }

    //==============================================================================
    // The same names once more, for a crash handler, which may neither lock nor allocate:
    // fixed slots. A slot is taken before its file is made and stays "creating" until the
    // file and its stream are open; the handler waits for such a slot, so a file made on
    // another thread while the handler runs is removed too, not left behind by an end that
    // came before its name was listed. A handler claims a slot before it reads it, so it
    // never reads a name half written; a name it removes after a rename is gone already (no
    // name is used twice), which is harmless.
#if JUCE_WINDOWS
    using NameChar = wchar_t;
#else
    using NameChar = char;
#endif

    enum SlotState : int
    {
        slotFree,
        slotCreating,
        slotReady,
        slotClaimed
    };

    struct CrashSlot
    {
        std::atomic<int> state{ slotFree };
        NameChar name[4096];
    };

    // More than the files a batch writes at once (two per worker); a name that finds no
    // slot is only left to the ordinary removal.
    CrashSlot crashSlots[64];

    // Set by the crash handler before it looks at the slots: no file is made after it.
    std::atomic<bool> crashEnding{ false };

    // The slot this thread is making a file for: a crash in that very step does not wait
    // for itself.
    thread_local int slotOfThisThread = -1;

    /** Takes a slot for @p path in the state "creating", or gives -1 when none is free or
        the name does not fit. */
    int addCrashName (const juce::String& path) noexcept
    {
#if JUCE_WINDOWS
        const auto* text = path.toWideCharPointer();
        const auto length = wcslen (text);
#else
        const auto* text = path.toRawUTF8();
        const auto length = strlen (text);
#endif

        if (length >= std::size (crashSlots[0].name))
            return -1;

        for (int i = 0; i < (int) std::size (crashSlots); ++i)
        {
            int expected = slotFree;

            if (crashSlots[i].state.compare_exchange_strong (expected, slotCreating))
            {
                std::memcpy (crashSlots[i].name, text, (length + 1) * sizeof (NameChar));
                slotOfThisThread = i;
                return i;
            }
        }

        return -1;
    }

    /** The file of @p slot exists and its stream is open. */
    void crashNameReady (int slot) noexcept
    {
        if (slot >= 0)
            crashSlots[slot].state.store (slotReady);

        slotOfThisThread = -1;
    }

    void pauseBriefly() noexcept
    {
#if JUCE_WINDOWS
        Sleep (1);
#else
        const timespec millisecond{ 0, 1000 * 1000 };
        nanosleep (&millisecond, nullptr);
#endif
    }

    // How long the crash handler waits for a file being made: far longer than making one
    // takes on a busy machine, and short enough not to hold a crashed process.
    constexpr int creatingWaitMilliseconds = 5000;

    void releaseCrashName (int& slot) noexcept
    {
        if (slot >= 0)
        {
            // Only this thread moves a slot out of "creating"; one that is ready may have been
            // claimed by the handler meanwhile, and stays claimed.
            int expected = slotCreating;

            if (! crashSlots[slot].state.compare_exchange_strong (expected, slotFree))
            {
                expected = slotReady;
                crashSlots[slot].state.compare_exchange_strong (expected, slotFree);
            }

            if (slotOfThisThread == slot)
                slotOfThisThread = -1;
        }

        slot = -1;
    }

    // The longest name of one folder entry on the systems we run on, in bytes: a target of
    // a legal name may leave no room for the temporary's additions.
    constexpr size_t maxNameBytes = 255;

    /** The longest start of @p name that takes at most @p maxBytes bytes of UTF-8, cut between
        characters. */
    juce::String nameWithin (const juce::String& name, size_t maxBytes)
    {
        if (name.getNumBytesAsUTF8() <= maxBytes)
            return name;

        auto end = name.getCharPointer();
        const auto start = end;

        for (size_t bytes = 0; ! end.isEmpty();)
        {
            const auto next = bytes + juce::CharPointer_UTF8::getBytesRequiredFor (*end);

            if (next > maxBytes)
                break;

            bytes = next;
            ++end;
        }

        return juce::String (start, end);
    }

    // Two tries at one name never meet: the process ID tells processes apart, the counter
    // threads and files of one process; O_EXCL settles what is left (a file from an earlier
    // process of the same ID).
    juce::File nextTemporaryName (const juce::File& target)
    {
        static std::atomic<juce::uint64> counter{ 0 };
#if JUCE_WINDOWS
        const auto process = (juce::uint64) GetCurrentProcessId();
#else
        const auto process = (juce::uint64) getpid();
#endif
        const auto suffix = ".part-" + juce::String (process) + "-" + juce::String (++counter);
        return target.getSiblingFile (
            "." + nameWithin (target.getFileName(), maxNameBytes - 1 - suffix.getNumBytesAsUTF8()) + suffix);
    }

    enum class Made
    {
        yes,
        nameTaken,
        no
    };

    Made createExclusively (const juce::File& file)
    {
#if JUCE_WINDOWS
        const int fd = _wopen (file.getFullPathName().toWideCharPointer(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY,
                               _S_IREAD | _S_IWRITE);
        if (fd < 0)
            return errno == EEXIST ? Made::nameTaken : Made::no;
        _close (fd);
#else
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0)
            return errno == EEXIST ? Made::nameTaken : Made::no;
        ::close (fd);
#endif
        return Made::yes;
    }

    bool renameOver (const juce::File& from, const juce::File& to)
    {
#if JUCE_WINDOWS
        // Replaces the target in one step, and only returns once the new name is on disk.
        return MoveFileExW (from.getFullPathName().toWideCharPointer(), to.getFullPathName().toWideCharPointer(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
        return std::rename (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) == 0;
#endif
    }

    void removeFile (const juce::String& path)
    {
#if JUCE_WINDOWS
        DeleteFileW (path.toWideCharPointer());
#else
        ::unlink (path.toRawUTF8());
#endif
    }

    constexpr int maxNameTries = 100;
} // namespace

//==============================================================================
juce::String AtomicOutputFile::findTargetProblem (const juce::File& target)
{
    if (target == juce::File())
        return "the path is empty";

    // A link to a regular file is replaced like the file; a dangling one counts as absent.
    switch (fileKindOf (target))
    {
        case FileKind::folder:
            return "it is a folder";
        case FileKind::other:
            return "it is not a regular file";
        case FileKind::absent:
            break;
        case FileKind::regular:
#if JUCE_WINDOWS
            // Windows replaces no read-only file, whatever the folder allows: refused before
            // anything is written, not after.
            if (const DWORD attributes = GetFileAttributesW (systemPath (target.getFullPathName()).c_str());
                attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
                return "it is read-only";
#endif
            break;
    }

    return {};
}

AtomicOutputFile::AtomicOutputFile (const juce::File& targetFile, size_t bufferSize) : target (targetFile)
{
    if (findTargetProblem (target).isNotEmpty())
        return;

    auto& registry = temporaries();

    for (int attempt = 0; attempt < maxNameTries; ++attempt)
    {
        const auto candidate = nextTemporaryName (target);

        // Everything that opens the temporary by its name happens under the lock: the stream
        // opens it with O_CREAT, and after removeAllTemporaries had removed it in between, it
        // would make an empty file that nothing removes any more.
        const std::lock_guard<std::mutex> guard (registry.lock);

        if (registry.closed)
            return;

        // The slot first: a crash handler that comes while the file is made waits for it.
        crashSlot = addCrashName (candidate.getFullPathName());

        if (crashEnding.load())
        {
            releaseCrashName (crashSlot);
            return;
        }

        const auto made = createExclusively (candidate);

        if (made != Made::yes)
        {
            releaseCrashName (crashSlot);

            if (made == Made::nameTaken)
                continue;

            return;
        }

        registry.paths.insert (candidate.getFullPathName());
        temporary = candidate;
        registered = true;
        stream = std::make_unique<TemporaryFileStream> (temporary, bufferSize);

        if (! stream->openedOk())
        {
            stream.reset();
            removeFile (temporary.getFullPathName());
            registry.paths.erase (temporary.getFullPathName());
            releaseCrashName (crashSlot);
            registered = false;
            return;
        }

        // After the stream opened: a removal before that would have been undone by it.
        crashNameReady (crashSlot);

        writeback = std::make_unique<BackgroundFileSync> (temporary);
        return;
    }
}

AtomicOutputFile::~AtomicOutputFile()
{
    stream.reset();
    discard();
    stopWriteback();
}

void AtomicOutputFile::startWriteback() noexcept
{
    // Only a head start: the flush before the rename is what makes the file durable.
    if (writeback != nullptr)
        writeback->request();
}

void AtomicOutputFile::stopWriteback() noexcept
{
    writeback.reset();
}

bool AtomicOutputFile::commit()
{
    stopWriteback();

    if (! registered)
        return false;

    if (stream != nullptr)
    {
        stream->flush();
        const bool written = stream->getStatus().wasOk();
        stream.reset();

        if (! written)
        {
            discard();
            return false;
        }
    }

    auto& registry = temporaries();
    const std::lock_guard<std::mutex> guard (registry.lock);

    if (registry.closed)
        return false;

    // What is at the target may have changed while the output was written.
    if (findTargetProblem (target).isNotEmpty() || ! renameOver (temporary, target))
    {
        removeFile (temporary.getFullPathName());
        registry.paths.erase (temporary.getFullPathName());
        releaseCrashName (crashSlot);
        registered = false;
        return false;
    }

    registry.paths.erase (temporary.getFullPathName());
    releaseCrashName (crashSlot);
    registered = false;
    return true;
}

void AtomicOutputFile::discard()
{
    stopWriteback();

    if (! registered)
        return;

    stream.reset();
    auto& registry = temporaries();
    const std::lock_guard<std::mutex> guard (registry.lock);

    if (registry.paths.erase (temporary.getFullPathName()) > 0)
        removeFile (temporary.getFullPathName());

    releaseCrashName (crashSlot);
    registered = false;
}

void AtomicOutputFile::removeAllTemporaries()
{
    auto& registry = temporaries();
    const std::lock_guard<std::mutex> guard (registry.lock);
    registry.closed = true;

    for (const auto& path : registry.paths)
        removeFile (path);

    registry.paths.clear();
}

void AtomicOutputFile::removeAllTemporariesInSignalHandler() noexcept
{
    crashEnding.store (true);

    for (int i = 0; i < (int) std::size (crashSlots); ++i)
    {
        auto& slot = crashSlots[i];

        for (int waited = 0; i != slotOfThisThread && slot.state.load() == slotCreating
                             && waited < creatingWaitMilliseconds;
             ++waited)
            pauseBriefly();

        int expected = slotReady;

        if (slot.state.compare_exchange_strong (expected, slotClaimed))
#if JUCE_WINDOWS
            DeleteFileW (slot.name);
#else
            ::unlink (slot.name);
#endif
    }
}
