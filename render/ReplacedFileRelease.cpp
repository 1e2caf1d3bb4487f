#include "ReplacedFileRelease.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <thread>

ReplacedFileRelease::~ReplacedFileRelease()
{
    if (handle >= 0)
        ::close (handle);
}

void ReplacedFileRelease::hold (const juce::File& target)
{
    if (handle >= 0)
        return;

    // Non-blocking, so that a pipe put there since the target was checked cannot stall the
    // open; it is let go below like any other file that is not regular.
    const int fd = ::open (target.getFullPathName().toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);

    if (fd < 0)
        return;

    struct stat info
    {
    };

    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        ::close (fd);
        return;
    }

    handle = fd;
}

void ReplacedFileRelease::releaseInBackground() noexcept
{
    if (handle < 0)
        return;

    const int fd = handle;
    handle = -1;

    try
    {
        std::thread ([fd] { ::close (fd); }).detach();
    }
    catch (const std::system_error&)
    {
        ::close (fd);
    }
}
