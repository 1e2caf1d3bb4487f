#pragma once

#include "ServerLayout.h"

#include <cstdint>

#include <SC_CoreAudio.h>

/** The server's audio driver inside the processor: it owns no device and no thread. The
    processor performs each 64-sample server block through Run, and the driver keeps the
    server's OSC time running from the system clock through a second-order delay-locked
    loop, so that time-tagged bundles land on sample offsets inside the block.
*/
class SC_PluginAudioDriver : public SC_AudioDriver
{
public:
    static constexpr int numStagingChannels = ServerLayout::numStagingChannels;
    static constexpr int blockSize = ServerLayout::blockSize;
    static constexpr int numStagedInputs = ServerLayout::numInputChannels;

    using StagingBuffer = float[numStagingChannels][blockSize];

    explicit SC_PluginAudioDriver (World* world);
    ~SC_PluginAudioDriver() override;

    /** The base's three message queues take 6 MB, which their constructors write in full.
        The driver lives in memory advised for transparent huge pages, so that writing it
        costs a few page faults instead of some 1500 (each a few microseconds or, on a
        virtual machine, tens of them).
    */
    static void* operator new (size_t size);
    static void operator delete (void* memory) noexcept;

    /** One server block: reads input staging channels 0 to 3, runs the queues, the due
        bundles and the node tree, and writes all 8 output staging channels. Output buses
        that nothing wrote in this block give silence. Wakes the non-real-time thread when
        the engine left it work. Returns the output staging channels written from buses, bit
        k for channel k; the other channels hold zeros.
    */
    uint32_t Run (const StagingBuffer& inputs, StagingBuffer& outputs);

    /** The block-timing state of the loop, for tests and the benchmark. */
    double getLoopPeriod() const noexcept { return dllPeriod; }
    double getBlockStartTime() const noexcept { return dllT0; }
    double getNextBlockTime() const noexcept { return dllT1; }
    double getOscToSamples() const noexcept { return mOSCtoSamples; }
    int64 getOscIncrement() const noexcept { return mOSCincrement; }
    int getLoopUpdateCount() const noexcept { return dllErrorCount; }

    /** Silences all 8 staging channels, as a block without a running world gives. */
    static void clearOutputs (StagingBuffer& outputs) noexcept;

    /** The driver of a world booted by the processor, or null. */
    static SC_PluginAudioDriver* of (World* world) noexcept;

protected:
    bool DriverSetup (int* outNumSamplesPerCallback, double* outSampleRate) override;
    bool DriverStart() override { return true; }
    bool DriverStop() override { return true; }

private:
    void updateLoop (double now) noexcept;
    void discardQueuedPackets() noexcept;
    void joinNonRealTimeThread();
    bool hasNonRealTimeWork() noexcept;

    double dllB = 0.0;
    double dllC = 0.0;
    double dllT0 = 0.0;
    double dllT1 = 0.0;
    double dllError = 0.0;
    double dllPeriod = 0.0;
    int32 dllPeriodFrames = 0;
    double dllErrorSum = 0.0;
    int32 dllErrorCount = 0;
};
