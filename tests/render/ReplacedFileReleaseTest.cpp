// The earlier output at a render's target: held across the rename, freed afterwards, and
// nothing but a regular file is ever held.
#include "ReplacedFileRelease.h"
#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace rendertest;

namespace replacedFileReleaseTest
{
    // Device and inode identify the file itself rather than its name, so they still match the
    // earlier output after the rename has unlinked it.
    struct Identity
    {
        dev_t device = 0;
        ino_t inode = 0;
    };

    Identity identityOf (const std::string& path)
    {
        struct stat info
        {
        };
        // lstat does not follow a symbolic link, so a link at the path gives the link's own
        // identity.
        EXPECT_EQ (lstat (path.c_str(), &info), 0) << path;
        return { info.st_dev, info.st_ino };
    }

    /** Whether any descriptor of this process is open on the file @p file. */
    bool isOpenHere (Identity file)
    {
        // Each entry under /proc/self/fd is a link to what one descriptor has open. stat follows
        // it to that file, so a descriptor is found by device and inode even after the file has
        // lost its name.
        for (const auto& entry :
             juce::File ("/proc/self/fd").findChildFiles (juce::File::findFilesAndDirectories, false))
        {
            struct stat info
            {
            };

            if (stat (entry.getFullPathName().toRawUTF8(), &info) == 0 && info.st_dev == file.device &&
                info.st_ino == file.inode)
                return true;
        }

        return false;
    }

    bool isReleasedWithin (Identity file, std::chrono::seconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;

        // releaseInBackground closes on another thread, so this polls every 5 ms. It returns false
        // if a descriptor still refers to the file once the limit has passed.
        while (isOpenHere (file))
        {
            if (std::chrono::steady_clock::now() > end)
                return false;

            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }

        return true;
    }

    TEST (ReplacedFileRelease, TheReplacedFileIsHeldAcrossTheRenameAndClosedAfterwards)
    {
        Workspace workspace;
        // 1 << 20 gives a 1048576-byte earlier output.
        workspace.write ("out.wav", std::string (1 << 20, 'o'));
        workspace.write ("new.wav", "new");
        const auto earlier = identityOf (workspace.path ("out.wav"));

        ReplacedFileRelease replaced;
        replaced.hold (juce::File (workspace.path ("out.wav")));
        ASSERT_TRUE (replaced.isHolding());
        // The rename replaces the name out.wav; after it, the earlier file survives only through
        // the descriptor held by replaced.
        ASSERT_EQ (std::rename (workspace.path ("new.wav").c_str(), workspace.path ("out.wav").c_str()), 0);

        // Unlinked but still open: its blocks are not freed yet.
        EXPECT_TRUE (isOpenHere (earlier));
        replaced.releaseInBackground();
        EXPECT_FALSE (replaced.isHolding());
        EXPECT_TRUE (isReleasedWithin (earlier, std::chrono::seconds (10)));
        // The held descriptor does not affect what the name now holds.
        EXPECT_EQ (workspace.getFolder().getChildFile ("out.wav").loadFileAsString(), "new");
    }

    TEST (ReplacedFileRelease, NothingButARegularFileIsHeldAndAPipeDoesNotStallTheOpen)
    {
        struct Case
        {
            const char* name;
            std::function<void (const Workspace&)> make;
        };

        // Every case leaves something other than a regular file at the target, and hold must open
        // none of them.
        const std::vector<Case> cases{
            { "nothing at the target", [] (const Workspace&) {} },
            { "a folder",
              [] (const Workspace& w) { ASSERT_TRUE (w.getFolder().getChildFile ("out.wav").createDirectory()); } },
            // Opening a pipe for reading waits for a writer unless it is opened non-blocking.
            { "a pipe", [] (const Workspace& w) { ASSERT_EQ (mkfifo (w.path ("out.wav").c_str(), 0600), 0); } },
            // The rename replaces the link, never the file it names.
            { "a link to a regular file",
              [] (const Workspace& w)
              {
                  w.write ("linked.wav", "linked");
                  ASSERT_EQ (symlink (w.path ("linked.wav").c_str(), w.path ("out.wav").c_str()), 0);
              } },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            Workspace workspace;
            // A failed ASSERT inside make only returns from the lambda; the SCOPED_TRACE names the
            // case in the report.
            c.make (workspace);

            ReplacedFileRelease replaced;
            replaced.hold (juce::File (workspace.path ("out.wav")));
            EXPECT_FALSE (replaced.isHolding());
            // Releasing with nothing held must also return without error.
            replaced.releaseInBackground();
        }
    }

    // Destroying the holder without releaseInBackground must close what it held, and the file must
    // still be there under its name.
    TEST (ReplacedFileRelease, WhatIsHeldWhenNoRenameFollowsIsClosedWithIt)
    {
        Workspace workspace;
        workspace.write ("out.wav", "earlier");
        const auto earlier = identityOf (workspace.path ("out.wav"));
        {
            ReplacedFileRelease replaced;
            replaced.hold (juce::File (workspace.path ("out.wav")));
            ASSERT_TRUE (replaced.isHolding());
        }
        EXPECT_FALSE (isOpenHere (earlier));
        EXPECT_EQ (workspace.getFolder().getChildFile ("out.wav").loadFileAsString(), "earlier");
    }

} // namespace replacedFileReleaseTest
