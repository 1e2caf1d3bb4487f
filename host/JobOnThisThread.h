#pragma once

/** Marks the job that the current thread renders, for the messages of a plug-in that
    crashes or ends the process while it does: a worker marks each job it takes, and a call
    that a worker has the message thread make for it carries the worker's job along. */
class JobOnThisThread
{
public:
    explicit JobOnThisThread (int jobIndex) noexcept;
    ~JobOnThisThread();

    /** The job the current thread renders, or -1. Safe in a signal handler. */
    static int current() noexcept;

private:
    int previous;

    JobOnThisThread (const JobOnThisThread&) = delete;
    JobOnThisThread& operator= (const JobOnThisThread&) = delete;
};
