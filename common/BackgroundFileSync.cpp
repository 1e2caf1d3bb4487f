#include "BackgroundFileSync.h"

#if JUCE_LINUX
#include <fcntl.h>
#include <unistd.h>
#endif

BackgroundFileSync::BackgroundFileSync ([[maybe_unused]] const juce::File& file)
{
#if JUCE_LINUX
    handle = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC);
#endif
}

BackgroundFileSync::~BackgroundFileSync()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        stopping = true;
    }

    wake.notify_one();

    if (thread.joinable())
        thread.join();

#if JUCE_LINUX
    if (handle >= 0)
        ::close (handle);
#endif
}

void BackgroundFileSync::request() noexcept
{
    if (handle < 0)
        return;

    {
        const std::lock_guard<std::mutex> lock (mutex);

        if (failedToStart)
            return;

        requested = true;

        if (! thread.joinable())
        {
            // Without a thread the closing flush does all of the work, as it would anyway.
            try
            {
                thread = std::thread ([this] { run(); });
            }
            catch (const std::system_error&)
            {
                failedToStart = true;
                return;
            }
        }
    }

    wake.notify_one();
}

void BackgroundFileSync::run()
{
    std::unique_lock<std::mutex> lock (mutex);

    for (;;)
    {
        wake.wait (lock, [this] { return stopping || requested; });

        // The closing flush syncs whatever is left.
        if (stopping)
            return;

        requested = false;
        lock.unlock();
#if JUCE_LINUX
        // Its result is the closing flush's to report: a write error shows there as well.
        ::fdatasync (handle);
#endif
        lock.lock();
    }
}
