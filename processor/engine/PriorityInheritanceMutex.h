#pragma once

#include <pthread.h>

/** A recursive mutex with priority inheritance, so a writer preempted while holding it
    runs at the priority of a thread that waits for it. Satisfies Lockable.
*/
class PriorityInheritanceMutex
{
public:
    PriorityInheritanceMutex() noexcept
    {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init (&attributes);
        pthread_mutexattr_settype (&attributes, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutexattr_setprotocol (&attributes, PTHREAD_PRIO_INHERIT);
        pthread_mutex_init (&handle, &attributes);
        pthread_mutexattr_destroy (&attributes);
    }

    ~PriorityInheritanceMutex() { pthread_mutex_destroy (&handle); }

    void lock() noexcept { pthread_mutex_lock (&handle); }
    bool try_lock() noexcept { return pthread_mutex_trylock (&handle) == 0; }
    void unlock() noexcept { pthread_mutex_unlock (&handle); }

    PriorityInheritanceMutex (const PriorityInheritanceMutex&) = delete;
    PriorityInheritanceMutex& operator= (const PriorityInheritanceMutex&) = delete;

private:
    pthread_mutex_t handle;
};
