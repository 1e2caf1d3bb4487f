#pragma once

// Hosts one Kel unit outside the server for timing: the unit header, wires, input and
// output buffers and a rate, filled in the way the server fills them for an audio-rate
// instance with control-rate inputs. Units that take real-time memory get it from the
// heap through a stand-in interface table (outside the timed loop).

#include "KelUGens.h"

#include "SC_Graph.h"
#include "SC_InterfaceTable.h"
#include "SC_RGen.h"
#include "SC_Rate.h"
#include "SC_Unit.h"
#include "SC_Wire.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

class UnitBench
{
public:
    static constexpr int kBlock = 64;
    static constexpr double kSampleRate = 48000.0;

    UnitBench (size_t recordSize, int numOutputs, std::vector<float> inputs) :
        inputValues (std::move (inputs)), wires (inputValues.size()), wirePointers (inputValues.size()),
        inBuffers (inputValues.size()), outStorage (static_cast<size_t> (numOutputs) * kBlock),
        outBuffers (static_cast<size_t> (numOutputs))
    {
        rate = {};
        rate.mSampleRate = kSampleRate;
        rate.mSampleDur = 1.0 / kSampleRate;
        rate.mBufLength = kBlock;
        rate.mSlopeFactor = 1.0 / kBlock;

        graph = {};
        rgen.init (12345);
        graph.mRGen = &rgen;

        for (size_t k = 0; k < inputValues.size(); ++k)
        {
            wires[k] = {};
            wires[k].mCalcRate = 1; // control rate
            wires[k].mBuffer = &inputValues[k];
            wirePointers[k] = &wires[k];
            inBuffers[k] = &inputValues[k];
        }
        for (int k = 0; k < numOutputs; ++k)
            outBuffers[static_cast<size_t> (k)] = outStorage.data() + k * kBlock;

        record.reset (static_cast<Unit*> (std::aligned_alloc (64, roundUp (recordSize))));
        std::memset (record.get(), 0, recordSize);
        record->mParent = &graph;
        record->mNumInputs = static_cast<uint32> (inputValues.size());
        record->mNumOutputs = static_cast<uint32> (numOutputs);
        record->mCalcRate = 2;
        record->mInput = wirePointers.data();
        record->mRate = &rate;
        record->mInBuf = inBuffers.data();
        record->mOutBuf = outBuffers.data();
        record->mBufLength = kBlock;
        installInterfaceTable();
    }

    ~UnitBench()
    {
        if (destructor != nullptr)
            destructor (record.get());
    }

    UnitBench (const UnitBench&) = delete;
    UnitBench& operator= (const UnitBench&) = delete;

    /** Run on the record when the bench ends, as the server runs a unit's destructor. */
    void (*destructor) (Unit*) = nullptr;

    template <typename Record>
    Record* unitAs() noexcept
    {
        return static_cast<Record*> (record.get());
    }

    void run() noexcept { record->mCalcFunc (record.get(), kBlock); }

    /** Makes input @p k an audio-rate wire reading @p samples (kBlock of them); call before
        the constructor, which sets the unit's readers up from the wires' rates.
    */
    void makeAudioInput (size_t k, const float* samples) noexcept
    {
        wires[k].mCalcRate = 2;
        setAudioInput (k, samples);
    }

    /** Points the audio-rate input @p k at the next block's samples. */
    void setAudioInput (size_t k, const float* samples) noexcept
    {
        wires[k].mBuffer = const_cast<float*> (samples);
        inBuffers[k] = const_cast<float*> (samples);
    }

    float output (int channel, int i) const noexcept { return outBuffers[static_cast<size_t> (channel)][i]; }

private:
    static void* heapAlloc (World*, size_t bytes) { return std::malloc (bytes); }
    static void heapFree (World*, void* p) { std::free (p); }
    static int print (const char* format, ...)
    {
        va_list args;
        va_start (args, format);
        const int n = std::vfprintf (stderr, format, args);
        va_end (args);
        return n;
    }
    static void clearOutputs (Unit* unit, int numSamples)
    {
        for (uint32 k = 0; k < unit->mNumOutputs; ++k)
            std::memset (unit->mOutBuf[k], 0, sizeof (float) * static_cast<size_t> (numSamples));
    }

    static void installInterfaceTable()
    {
        static InterfaceTable table = [] {
            InterfaceTable t{};
            t.fRTAlloc = &heapAlloc;
            t.fRTFree = &heapFree;
            t.fPrint = &print;
            t.fClearUnitOutputs = &clearOutputs;
            return t;
        }();
        if (kelInterfaceTable == nullptr)
            kelInterfaceTable = &table;
    }

    static size_t roundUp (size_t n) noexcept { return (n + 63) / 64 * 64; }

    struct FreeDeleter
    {
        void operator() (Unit* u) const noexcept { std::free (u); }
    };

    std::vector<float> inputValues;
    std::vector<Wire> wires;
    std::vector<Wire*> wirePointers;
    std::vector<float*> inBuffers;
    std::vector<float> outStorage;
    std::vector<float*> outBuffers;
    Rate rate;
    Graph graph;
    RGen rgen;
    std::unique_ptr<Unit, FreeDeleter> record;
};
