#include "SC_PluginAudioDriver.h"

#include "loadBootSynthDefs.h"

#include <OSC_Packet.h>
#include <SC_HiddenWorld.h>
#include <SC_Lock.h>
#include <SC_Prototypes.h>
#include <SC_SequencedCommand.h>
#include <SC_World.h>

#include <xmmintrin.h>

#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

// The server's queue functions for sequenced commands and packets; no header declares them.
void DoSequencedCommand (FifoMsg* message);
void FreeSequencedCommand (FifoMsg* message);
void FreeOSCPacket (FifoMsg* message);

namespace
{
    constexpr double oscUnitsPerSecond = 4294967296.0;
    constexpr double secondsPerOscUnit = 1.0 / oscUnitsPerSecond;

    // Loop bandwidth: 2 pi times 0.012 of the block rate.
    constexpr double loopBandwidth = 0.07539822368615504;

    constexpr size_t hugePageBytes = 2u << 20;

    // The current OSC time of the system clock in seconds (NTP seconds as a double).
    double oscTimeNowSeconds() noexcept
    {
        return (double) oscTimeNow() * secondsPerOscUnit;
    }

    // The library's fifo can only free a message after performing it. A world that is torn
    // down must free what was queued but never performed, so the fifo's slots and heads are
    // reached through an explicit instantiation, where the language checks no access. The
    // member types are spelled out: a mismatch with the library's fifo does not compile.
    constexpr int engineFifoCapacity = 65536;

    template <typename Tag, typename Tag::Type member>
    struct FifoMember
    {
        friend typename Tag::Type memberOf (Tag) { return member; }
    };

    struct FifoItems
    {
        using Type = FifoMsg (EngineFifo::*)[engineFifoCapacity];
        friend Type memberOf (FifoItems);
    };

    struct FifoReadHead
    {
        using Type = std::atomic<int> EngineFifo::*;
        friend Type memberOf (FifoReadHead);
    };

    struct FifoWriteHead
    {
        using Type = std::atomic<int> EngineFifo::*;
        friend Type memberOf (FifoWriteHead);
    };

    template struct FifoMember<FifoItems, &EngineFifo::mItems>;
    template struct FifoMember<FifoReadHead, &EngineFifo::mReadHead>;
    template struct FifoMember<FifoWriteHead, &EngineFifo::mWriteHead>;

    bool isSequencedCommand (const FifoMsg& message) noexcept
    {
        return message.mPerformFunc == &DoSequencedCommand || message.mPerformFunc == &FreeSequencedCommand;
    }

    // Frees every message of @p fifo, performed or not, and leaves it empty. A sequenced
    // command waiting for its next stage (or for its deletion) is deleted without running
    // the stage; a packet waiting to be freed is freed.
    void discardAll (EngineFifo& fifo)
    {
        fifo.Free();

        auto& items = fifo.*memberOf (FifoItems{});
        const int writeHead = (fifo.*memberOf (FifoWriteHead{})).load();

        for (int i = (fifo.*memberOf (FifoReadHead{})).load(); i != writeHead;)
        {
            i = (i + 1) & (engineFifoCapacity - 1);
            FifoMsg& message = items[i];

            if (isSequencedCommand (message))
                static_cast<SC_SequencedCommand*> (message.mData)->Delete();
            else if (message.mPerformFunc == &FreeOSCPacket)
                message.Perform();
            else
                message.Free();
        }

        fifo.MakeEmpty();
    }
} // namespace

SC_AudioDriver* SC_NewAudioDriver (World* world)
{
    return new SC_PluginAudioDriver (world);
}

//==============================================================================
SC_PluginAudioDriver::SC_PluginAudioDriver (World* world) : SC_AudioDriver (world) {}

// The base's destructor stops and joins the non-real-time thread.
SC_PluginAudioDriver::~SC_PluginAudioDriver()
{
    discardQueuedPackets();
    joinNonRealTimeThread();
}

void SC_PluginAudioDriver::joinNonRealTimeThread()
{
    if (! mThread.joinable())
        return;

    // The base's destructor clears the run flag and wakes the thread once; a wake that
    // comes while the thread is between its flag check and its wait is lost, and its join
    // never returns. So the thread is woken until it has ended.
    mRunThreadFlag = false;
    std::atomic<bool> ended { false };
    std::thread waker ([this, &ended]
    {
        while (! ended.load (std::memory_order_acquire))
        {
            mAudioSync.Signal();
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    mThread.join();
    ended.store (true, std::memory_order_release);
    waker.join();

    // The base's destructor joins its thread itself, so it gets one that has nothing to do.
    mThread = SC_Thread ([] {});
}

void SC_PluginAudioDriver::discardQueuedPackets() noexcept
{
    // The world is no longer run and its receivers are held off by the driver lock; the
    // non-real-time thread, which also queues for the engine, is held off by its own lock.
    // Its queue is emptied too before the base's destructor wakes the thread a last time:
    // a command stage run then would work on a world being taken apart and reply through a
    // receiver that may be gone.
    auto* nrtLock = mWorld != nullptr ? static_cast<SC_Lock*> (mWorld->mNRTLock) : nullptr;

    if (nrtLock != nullptr)
        nrtLock->lock();

    discardAll (mOscPacketsToEngine);
    discardAll (mToEngine);
    discardAll (mFromEngine);

    // Definitions replaced while their synths played, which no node uses any more: the
    // non-real-time thread frees them on its next wake, but the base's last wake can find it
    // between its run-flag check and its wait, so that it ends without one more pass.
    if (mWorld != nullptr && mWorld->hw != nullptr)
        mWorld->hw->mDeleteGraphDefs.Perform();

    // Bundles due later: received packets are malloc'd (freed as the library's own packet
    // clean-up does), completion messages live in the world's pool and go back to it.
    while (mScheduler.Size() > 0)
    {
        SC_ScheduledEvent event = mScheduler.Remove();

        if (event.mPacketFreeFunc == &SC_ScheduledEvent::FreeInRT)
        {
            event.mPacketFreeFunc (event.mWorld, event.mPacket);
        }
        else
        {
            std::free (event.mPacket->mData);
            std::free (event.mPacket);
        }
    }

    if (nrtLock != nullptr)
        nrtLock->unlock();
}

void* SC_PluginAudioDriver::operator new (size_t size)
{
    const size_t rounded = (size + hugePageBytes - 1) & ~(hugePageBytes - 1);
    void* memory = nullptr;

    if (posix_memalign (&memory, hugePageBytes, rounded) != 0)
        throw std::bad_alloc();

    // Only advice: where the kernel gives no huge pages the memory has ordinary ones.
    madvise (memory, rounded, MADV_HUGEPAGE);
    return memory;
}

void SC_PluginAudioDriver::operator delete (void* memory) noexcept
{
    std::free (memory);
}

SC_PluginAudioDriver* SC_PluginAudioDriver::of (World* world) noexcept
{
    if (world == nullptr || world->hw == nullptr)
        return nullptr;

    return static_cast<SC_PluginAudioDriver*> (world->hw->mAudioDriver);
}

bool SC_PluginAudioDriver::DriverSetup (int* outNumSamplesPerCallback, double* outSampleRate)
{
    // The library's own loading of the boot folders is off (ServerOptions): it hands their
    // files to the reader unchecked. They are loaded here instead, checked, right after the
    // point where it would load them and, as there, before the world starts.
    loadBootSynthDefs (mWorld);

    const int n = (int) mPreferredHardwareBufferFrameSize;
    const double r = (double) mPreferredSampleRate;
    *outNumSamplesPerCallback = n;
    *outSampleRate = r;

    const double now = oscTimeNowSeconds();
    dllErrorSum = 0.0;
    dllErrorCount = 0;
    dllPeriodFrames = n;
    dllPeriod = n / r;
    dllT0 = now;
    dllT1 = now + n / r;
    dllB = loopBandwidth * n / r;
    dllC = dllB * dllB / 2.0;
    return true;
}

void SC_PluginAudioDriver::updateLoop (double now) noexcept
{
    const double e = now - dllT1;
    dllError = e;
    dllT0 = dllT1;
    dllT1 = dllT1 + dllB * e + dllPeriod;
    dllPeriod += dllC * e;
    dllErrorSum += e;
    ++dllErrorCount;
}

void SC_PluginAudioDriver::clearOutputs (StagingBuffer& outputs) noexcept
{
    std::memset (outputs, 0, sizeof (StagingBuffer));
}

uint32_t SC_PluginAudioDriver::Run (const StagingBuffer& inputs, StagingBuffer& outputs)
{
    World* world = mWorld;

    if (world == nullptr || ! world->mRunning)
    {
        clearOutputs (outputs);
        return 0;
    }

    _mm_setcsr (_mm_getcsr() | ServerLayout::flushToZeroBit | ServerLayout::denormalsAreZeroBit);

    updateLoop (oscTimeNowSeconds());

    mFromEngine.Free();
    mToEngine.Perform();
    mOscPacketsToEngine.Perform();

    const int bufLength = world->mBufLength;
    const int32 bufCounter = world->mBufCounter;
    const int numInputs = (int) world->mNumInputs;
    const int numOutputs = (int) world->mNumOutputs;
    float* inputBuses = world->mAudioBus + numOutputs * bufLength;
    int32* inputTouched = world->mAudioBusTouched + numOutputs;

    for (int i = 0; i < numInputs; ++i)
    {
        float* bus = inputBuses + i * bufLength;

        if (i < numStagedInputs)
            std::memcpy (bus, inputs[i], sizeof (float) * blockSize);
        else
            std::memset (bus, 0, sizeof (float) * blockSize);

        inputTouched[i] = bufCounter;
    }

    mOSCbuftime = (int64) (dllT0 * oscUnitsPerSecond + 0.5);
    mOSCincrement = (int64) ((dllT1 - dllT0) * oscUnitsPerSecond + 0.5);
    mSmoothSampleRate = dllPeriodFrames / (dllT1 - dllT0);
    mOSCtoSamples = mSmoothSampleRate * secondsPerOscUnit;

    const int64 blockEnd = mOSCbuftime + mOSCincrement;

    while (mScheduler.NextTime() <= blockEnd)
    {
        const float x = (float) ((float) (mScheduler.NextTime() - mOSCbuftime) * mOSCtoSamples + 0.5);
        const float xFloor = std::floor (x);
        int offset = (int) xFloor;

        if (offset < 0)
            offset = 0;
        else if (offset >= bufLength)
            offset = bufLength - 1;

        world->mSampleOffset = offset;
        world->mSubsampleOffset = x - xFloor;

        SC_ScheduledEvent event = mScheduler.Remove();
        event.Perform();
    }

    world->mSampleOffset = 0;
    world->mSubsampleOffset = 0.0f;
    World_Run (world);

    const float* outputBuses = world->mAudioBus;
    const int32* outputTouched = world->mAudioBusTouched;

    uint32_t written = 0;

    for (int i = 0; i < numStagingChannels; ++i)
    {
        if (i < numOutputs && outputTouched[i] == bufCounter)
        {
            std::memcpy (outputs[i], outputBuses + i * bufLength, sizeof (float) * blockSize);
            written |= 1u << i;
        }
        else
        {
            std::memset (outputs[i], 0, sizeof (float) * blockSize);
        }
    }

    world->mBufCounter++;

    // Waking the non-real-time thread costs a system call; it is only woken when one of
    // the queues it serves holds something. A wake it misses while still busy is made up
    // at the next block, as the queue is still not empty then.
    if (hasNonRealTimeWork())
        mAudioSync.Signal();

    return written;
}

bool SC_PluginAudioDriver::hasNonRealTimeWork() noexcept
{
    HiddenWorld* hw = mWorld->hw;
    return mFromEngine.HasData() || hw->mTriggers.HasData() || hw->mNodeMsgs.HasData() || hw->mNodeEnds.HasData() ||
           hw->mDeleteGraphDefs.HasData();
}
