#include "DeferredFftPlans.h"

#include <SC_fftlib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace
{
    // The library's start-up plans: four kinds for every size it prepares. Any request past
    // these comes from a unit being made.
    constexpr int startUpPlanCount = (SC_FFT_LOG2_MAXSIZE - SC_FFT_LOG2_MINSIZE + 1) * 4;

    /** One requested transform: what the library asked for, and the plan once made. */
    struct DeferredPlan
    {
        bool realToComplex;
        int size;
        bool inPlace;
        unsigned flags;
        std::atomic<fftwf_plan> plan{ nullptr };
        DeferredPlan* previous = nullptr; // the one requested before, in the list of all
    };

    // Every requested plan, newest first. Entries are never freed: the library keeps its
    // plans for the life of the process, and the ones it replaces (when a transform above
    // its start-up sizes makes it plan again) stay reachable from here.
    DeferredPlan* everyPlan = nullptr;

    /** The planner thread and its queue. It lives from the first request to the end of the
        process; its destructor (a static one, at exit) stops and joins the thread. */
    class Planner
    {
    public:
        ~Planner()
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                stopping = true;
            }

            wake.notify_all();

            if (thread.joinable())
                thread.join();
        }

        fftwf_plan request (bool realToComplex, int size, bool inPlace, unsigned flags)
        {
            auto* entry = new DeferredPlan{ realToComplex, size, inPlace, flags };
            std::unique_lock<std::mutex> lock (mutex);
            entry->previous = everyPlan;
            everyPlan = entry;

            // On demand every plan waits for its first transform, a later one too: the
            // library plans again the sizes it already has when it grows, and those
            // replaced plans are never run.
            if (onDemand)
                return reinterpret_cast<fftwf_plan> (entry);

            if (requested++ < startUpPlanCount)
            {
                pending.push_back (entry);

                if (! thread.joinable())
                    thread = std::thread ([this] { run(); });

                lock.unlock();
                wake.notify_all();
            }
            else
            {
                // Made here and now, as the library makes it. FFTW's planner is not
                // re-entrant: wait until the planner thread is idle, and keep the lock while
                // planning so that nothing else plans meanwhile.
                made.wait (lock, [this] { return isIdle(); });
                entry->plan.store (makePlan (*entry), std::memory_order_release);
            }

            return reinterpret_cast<fftwf_plan> (entry);
        }

        fftwf_plan await (fftwf_plan handle)
        {
            auto* entry = reinterpret_cast<DeferredPlan*> (handle);

            if (auto plan = entry->plan.load (std::memory_order_acquire))
                return plan;

            std::unique_lock<std::mutex> lock (mutex);

            if (onDemand)
            {
                // Under the lock: FFTW's planner is not re-entrant, and another thread may be
                // asking for the same plan.
                makeOnDemand (*entry);
                return entry->plan.load (std::memory_order_relaxed);
            }

            made.wait (lock, [entry] { return entry->plan.load (std::memory_order_acquire) != nullptr; });
            return entry->plan.load (std::memory_order_acquire);
        }

        void awaitAll()
        {
            std::unique_lock<std::mutex> lock (mutex);

            if (onDemand)
            {
                for (auto* entry = everyPlan; entry != nullptr; entry = entry->previous)
                    makeOnDemand (*entry);

                return;
            }

            made.wait (lock, [this] { return isIdle(); });
        }

        int countPending()
        {
            const std::lock_guard<std::mutex> lock (mutex);

            if (onDemand)
            {
                int unmade = 0;

                for (auto* entry = everyPlan; entry != nullptr; entry = entry->previous)
                    unmade += entry->plan.load (std::memory_order_relaxed) == nullptr ? 1 : 0;

                return unmade;
            }

            return (int) pending.size() + (planning ? 1 : 0);
        }

    private:
        bool isIdle() const { return pending.empty() && ! planning; }

        // Called with the lock held.
        static void makeOnDemand (DeferredPlan& entry)
        {
            if (entry.plan.load (std::memory_order_relaxed) == nullptr)
                entry.plan.store (makePlan (entry), std::memory_order_release);
        }

        void run()
        {
            std::unique_lock<std::mutex> lock (mutex);

            for (;;)
            {
                wake.wait (lock, [this] { return stopping || ! pending.empty(); });

                // At exit nobody runs a transform any more: leave the rest unplanned.
                if (stopping)
                    return;

                auto* entry = pending.front();
                pending.pop_front();
                planning = true;
                lock.unlock();

                entry->plan.store (makePlan (*entry), std::memory_order_release);

                lock.lock();
                planning = false;
                made.notify_all();
            }
        }

        // The planner sees what the library's own planning saw: fresh fftwf_malloc buffers,
        // the output in the input's place for an in-place transform.
        static fftwf_plan makePlan (const DeferredPlan& entry)
        {
            const auto bytes = (size_t) (entry.size + 2) * sizeof (float);
            auto* first = static_cast<float*> (fftwf_malloc (bytes));
            auto* second = entry.inPlace ? first : static_cast<float*> (fftwf_malloc (bytes));
            fftwf_plan plan =
                entry.realToComplex
                    ? fftwf_plan_dft_r2c_1d (entry.size, first, reinterpret_cast<fftwf_complex*> (second), entry.flags)
                    : fftwf_plan_dft_c2r_1d (entry.size, reinterpret_cast<fftwf_complex*> (second), first, entry.flags);

            if (second != first)
                fftwf_free (second);

            fftwf_free (first);
            return plan;
        }

        std::mutex mutex;
        std::condition_variable wake, made;
        std::deque<DeferredPlan*> pending;
        int requested = 0;
        bool planning = false, stopping = false;
        std::thread thread;
        const bool onDemand = fftPlansAreMadeOnDemand();
    };

    Planner& planner()
    {
        // Made at the first request, which the library's static initialiser makes, so it is
        // destroyed (and its thread joined) after everything constructed later.
        static Planner instance;
        return instance;
    }
} // namespace

// Weak: a program that plans on demand defines its own.
__attribute__ ((weak)) bool fftPlansAreMadeOnDemand()
{
    return false;
}

fftwf_plan deferredPlanRealToComplex (int n, float* in, fftwf_complex* out, unsigned flags)
{
    return planner().request (true, n, (void*) in == (void*) out, flags);
}

fftwf_plan deferredPlanComplexToReal (int n, fftwf_complex* in, float* out, unsigned flags)
{
    return planner().request (false, n, (void*) in == (void*) out, flags);
}

void deferredExecuteRealToComplex (fftwf_plan plan, float* in, fftwf_complex* out)
{
    fftwf_execute_dft_r2c (planner().await (plan), in, out);
}

void deferredExecuteComplexToReal (fftwf_plan plan, fftwf_complex* in, float* out)
{
    fftwf_execute_dft_c2r (planner().await (plan), in, out);
}

void waitForDeferredFftPlans()
{
    planner().awaitAll();
}

int countPendingFftPlans()
{
    return planner().countPending();
}
