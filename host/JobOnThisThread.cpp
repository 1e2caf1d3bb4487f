#include "JobOnThisThread.h"

namespace
{
    // A plain int of the thread, read by a crash handler on the same thread.
    thread_local int jobOnThisThread = -1;
} // namespace

JobOnThisThread::JobOnThisThread (int jobIndex) noexcept : previous (jobOnThisThread)
{
    jobOnThisThread = jobIndex;
}

JobOnThisThread::~JobOnThisThread()
{
    jobOnThisThread = previous;
}

int JobOnThisThread::current() noexcept
{
    return jobOnThisThread;
}
