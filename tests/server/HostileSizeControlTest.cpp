// Sizes a unit takes from a control when it starts, which no check of the definition can
// see: a state sets them to anything. Median's length below 1 sent its sort off the front of
// its arrays, writing as it went; every such length now renders as a length of 1. GVerb's
// room, largest room and spread size its delay lines and diffusers: a line or diffuser of
// no samples divided by zero, one of fewer samples than its delay wrote past its block, and
// a room grown at run time (or raised to one metre on the first block) read before its
// lines; a GVerb whose sizes do not fit is silent and one whose room changes stays inside
// its lines. RecordBuf's offset started recording before its buffer or, going back, past
// its end; Convolution3's frame size copied its kernel past the kernel's buffer. Both now
// stay inside the buffers, which lie here between guard samples that must stay untouched.
// On a local buffer, which lies in the real-time pool among other synths' memory, the same
// writes corrupted the pool itself and broke a later state: the pool must come back whole.
// A delay's largest time from a control asked the pool for gigabytes, which its int
// arithmetic took for a fit, or made a line of no samples whose mask reached everywhere.
// Normalizer's and Limiter's look-ahead of no samples looped for ever in their first block.
// The convolution units copied each block into a frame shorter than a block, and ran a
// transform planned for the next power of two over buffers of a size between two: such a
// unit is now silent and says why. SendPeakRMS's reply rate above the sample rate made a
// tick of no samples, around which it looped for ever. A BufRd phase that is not finite, or
// just below 0, read far before or just past its buffer; MantissaMask's bits and XLine's
// duration went through arithmetic that C++ leaves undefined. ScopeOut2, in a server
// without shared memory, read a scope buffer through a null pointer.
#include "ServerTestSupport.h"

#include "engine/defineSynthDefs.h"

#include <SC_AllocPool.h>
#include <SC_HiddenWorld.h>
#include <SC_Prototypes.h>
#include <SC_World.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

using namespace servertest;

namespace hostileSizeControlTest
{
    using W = SynthDefWriter;

    constexpr int resultBus = 5;

    constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
    constexpr float infinity = std::numeric_limits<float>::infinity();

    /** A world buffer whose samples lie between guard samples, installed in the world's
        record @p index and taken out again (before the world frees its buffers).
    */
    class GuardedBuffer
    {
    public:
        static constexpr int guardSamples = 4096;
        static constexpr float guard = 1.0e30f;

        GuardedBuffer (SindralAudioProcessor& p, int index, int channels, int frames) :
            processor (p), record (p.getWorld()->mSndBufs + index),
            storage ((size_t) (channels * frames + 2 * guardSamples), guard)
        {
            const juce::ScopedLock lock (processor.getServerLock());
            saved = *record;
            std::fill (samples(), samples() + channels * frames, 0.0f);
            record->data = samples();
            record->channels = channels;
            record->frames = frames;
            record->samples = channels * frames;
            record->samplerate = processor.getWorld()->mSampleRate;
            record->sampledur = 1.0 / record->samplerate;
            record->mask = record->mask1 = -1;
        }

        ~GuardedBuffer()
        {
            const juce::ScopedLock lock (processor.getServerLock());
            *record = saved;
        }

        float* samples() { return storage.data() + guardSamples; }

        bool guardsUntouched() const
        {
            const auto intact = [] (auto from, auto to)
            { return std::all_of (from, to, [] (float x) { return x == guard; }); };
            return intact (storage.begin(), storage.begin() + guardSamples) &&
                   intact (storage.end() - guardSamples, storage.end());
        }

        int written() const
        {
            return (int) std::count_if (storage.begin() + guardSamples, storage.end() - guardSamples,
                                        [] (float x) { return x != 0.0f; });
        }

    private:
        SindralAudioProcessor& processor;
        SndBuf* record;
        SndBuf saved{};
        std::vector<float> storage;
    };

    /** Starts @p name with @p settings, runs @p blocks blocks, then applies @p later and
        runs @p blocks more; returns output staging channel 0 of all of them.
    */
    std::vector<float> renderSynth (SindralAudioProcessor& processor, const char* name,
                                    const std::vector<ControlSetting>& settings,
                                    const std::vector<ControlSetting>& later, int blocks)
    {
        World* world = processor.getWorld();
        int32_t id = 0;

        {
            const juce::ScopedLock lock (processor.getServerLock());
            id = processor.getServerHandle().newSynth (name, -1, 1, settings.data(), (int) settings.size());
        }

        if (id == 0)
            return {};

        auto samples = runBlocks (processor, blocks);

        {
            const juce::ScopedLock lock (processor.getServerLock());
            for (const auto& setting : later)
                Node_SetControl (World_GetNode (world, id), setting.controlIndex, setting.value);
        }

        const auto after = runBlocks (processor, blocks);
        samples.insert (samples.end(), after.begin(), after.end());

        const juce::ScopedLock lock (processor.getServerLock());
        Node_Delete (World_GetNode (world, id));
        return samples;
    }

    bool define (SindralAudioProcessor& processor, const SynthDefWriter& def)
    {
        const auto bytes = def.build();
        const juce::ScopedLock lock (processor.getServerLock());
        return defineSynthDefs (processor.getWorld(), juce::MemoryBlock (bytes.data(), bytes.size()));
    }

    TEST (HostileSizeControls, MedianLengthsFromAControlRenderAsALengthOfOneOrMore)
    {
        struct Case
        {
            const char* description;
            float length;
        };
        const Case cases[] = {
            { "zero", 0.0f },
            { "negative", -3.0f },
            { "a fraction below one", 0.5f },
            { "NaN", std::numeric_limits<float>::quiet_NaN() },
            { "minus infinity", -std::numeric_limits<float>::infinity() },
            { "far past the longest", 1.0e9f },
        };

        SindralAudioProcessor processor;
        processor.prepareToPlay (48000.0, 512);
        World* world = processor.getWorld();
        ASSERT_NE (world, nullptr);

        // A signal below every value the unit's record and its neighbours hold: a sort that
        // starts off the front of its arrays keeps walking.
        W def ("hostileMedian");
        const auto length = def.addControls ({ { "length", 3.0f } });
        const int median = def.addUnit ("Median", W::control, { length[0], def.constant (-FLT_MAX) }, 1);
        def.addUnit ("Out", W::control, { def.constant ((float) resultBus), W::output (median) }, 0);
        ASSERT_TRUE (define (processor, def));

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.description);
            int32_t id = 0;

            {
                const juce::ScopedLock lock (processor.getServerLock());
                world->mControlBus[resultBus] = 12345.0f;
                const ControlSetting setting{ 0, c.length, -1 };
                id = processor.getServerHandle().newSynth ("hostileMedian", -1, 1, &setting, 1);
                ASSERT_NE (id, 0);
            }

            runBlocks (processor, 4);
            EXPECT_EQ (world->mControlBus[resultBus], -FLT_MAX);

            const juce::ScopedLock lock (processor.getServerLock());
            Node_Delete (World_GetNode (world, id));
        }

        processor.releaseResources();
    }

    TEST (HostileSizeControls, GVerbSizesFromControlsRenderFiniteOrSilent)
    {
        enum class Expect
        {
            sound,  // finite and not silent
            silence // the unit could not size its lines
        };

        struct Case
        {
            const char* description;
            float room, largestRoom, spread;
            bool roomChanges;
            float laterRoom;
            Expect expect;
        };

        constexpr bool kept = false, changed = true;

        // GVerb.ar's own defaults are a room of 10, a largest room of 300 and a spread of 15.
        const Case cases[] = {
            { "the front end's defaults", 10.0f, 300.0f, 15.0f, kept, 0.0f, Expect::sound },
            { "a room grown at run time past the one the lines were sized for", 10.0f, 300.0f, 15.0f, changed, 250.0f,
              Expect::sound },
            { "a room below one, which the unit raises to one on its first block", 0.5f, 300.0f, 15.0f, kept, 0.0f,
              Expect::sound },
            { "a room shrunk at run time", 100.0f, 300.0f, 15.0f, changed, 2.0f, Expect::sound },
            { "a room set at run time to NaN", 10.0f, 300.0f, 15.0f, changed, notANumber, Expect::sound },
            { "a room set at run time to infinity", 10.0f, 300.0f, 15.0f, changed, infinity, Expect::sound },
            { "a room set at run time to minus infinity", 10.0f, 300.0f, 15.0f, changed, -infinity, Expect::sound },
            { "a room set at run time past a negative largest room", 1.0f, -300.0f, 15.0f, changed, 5.0f,
              Expect::sound },
            { "a room of zero", 0.0f, 300.0f, 15.0f, kept, 0.0f, Expect::silence },
            { "a negative room", -5.0f, 300.0f, 15.0f, kept, 0.0f, Expect::silence },
            { "a room of NaN", notANumber, 300.0f, 15.0f, kept, 0.0f, Expect::silence },
            { "a room of infinity", infinity, 300.0f, 15.0f, kept, 0.0f, Expect::silence },
            { "a room past the largest room's lines", 400.0f, 300.0f, 15.0f, kept, 0.0f, Expect::silence },
            { "a largest room of zero under the default room", 10.0f, 0.0f, 15.0f, kept, 0.0f, Expect::silence },
            { "a negative largest room under the default room", 10.0f, -300.0f, 15.0f, kept, 0.0f, Expect::silence },
            { "a largest room of NaN", 10.0f, notANumber, 15.0f, kept, 0.0f, Expect::silence },
            { "a largest room of infinity", 10.0f, infinity, 15.0f, kept, 0.0f, Expect::silence },
            { "a largest room of 1e30 metres", 10.0f, 1.0e30f, 15.0f, kept, 0.0f, Expect::silence },
            { "a largest room of minus infinity", 10.0f, -infinity, 15.0f, kept, 0.0f, Expect::silence },
            { "a spread past the diffusers", 10.0f, 300.0f, 200.0f, kept, 0.0f, Expect::silence },
            { "a spread of NaN", 10.0f, 300.0f, notANumber, kept, 0.0f, Expect::silence },
            { "a spread of 1e30", 10.0f, 300.0f, 1.0e30f, kept, 0.0f, Expect::silence },
            { "a spread of minus infinity", 10.0f, 300.0f, -infinity, kept, 0.0f, Expect::silence },
        };

        SindralAudioProcessor processor;
        processor.prepareToPlay (48000.0, 512);
        World* world = processor.getWorld();
        ASSERT_NE (world, nullptr);

        // Out.ar(0, GVerb.ar(WhiteNoise.ar, room, 3, 0.5, 0.5, spread, 1, 0.7, 0.5, largestRoom))
        W def ("hostileGVerb");
        const auto sizes = def.addControls ({ { "room", 10.0f }, { "largestRoom", 300.0f }, { "spread", 15.0f } });
        const auto noise = W::output (def.addUnit ("WhiteNoise", W::audio, {}, 1));
        const int verb =
            def.addUnit ("GVerb", W::audio,
                         { noise, sizes[0], def.constant (3.0f), def.constant (0.5f), def.constant (0.5f), sizes[2],
                           def.constant (1.0f), def.constant (0.7f), def.constant (0.5f), sizes[1] },
                         2);
        def.addUnit ("Out", W::audio, { def.constant (0.0f), W::output (verb, 0), W::output (verb, 1) }, 0);
        ASSERT_TRUE (define (processor, def));

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.description);
            int32_t id = 0;

            {
                const juce::ScopedLock lock (processor.getServerLock());
                const ControlSetting settings[] = { { 0, c.room, -1 }, { 1, c.largestRoom, -1 }, { 2, c.spread, -1 } };
                id = processor.getServerHandle().newSynth ("hostileGVerb", -1, 1, settings, 3);
                ASSERT_NE (id, 0);
            }

            // The host gets a server block one block late: the first block out is from before.
            runBlocks (processor, 1);
            auto samples = runBlocks (processor, 8, 0);

            if (c.roomChanges)
            {
                {
                    const juce::ScopedLock lock (processor.getServerLock());
                    Node_SetControl (World_GetNode (world, id), 0, c.laterRoom);
                }
                const auto later = runBlocks (processor, 16, 0);
                samples.insert (samples.end(), later.begin(), later.end());
            }

            const auto right = runBlocks (processor, 4, 1);
            samples.insert (samples.end(), right.begin(), right.end());
            bool finite = true, silent = true;

            for (const float x : samples)
            {
                finite = finite && std::isfinite (x);
                silent = silent && x == 0.0f;
            }

            EXPECT_TRUE (finite);
            EXPECT_EQ (silent, c.expect == Expect::silence);

            const juce::ScopedLock lock (processor.getServerLock());
            Node_Delete (World_GetNode (world, id));
        }

        processor.releaseResources();
    }

    TEST (HostileSizeControls, RecordBufOffsetsFromControlsWriteInsideTheBuffer)
    {
        struct Case
        {
            const char* description;
            int channels;
            float offset, run, loop;
        };

        constexpr int frames = 256;
        constexpr float forward = 1.0f, backward = -1.0f, once = 0.0f, looped = 1.0f;

        const Case cases[] = {
            { "the first frame, forward", 1, 0.0f, forward, once },
            { "a negative offset, forward", 1, -100.0f, forward, once },
            { "a NaN offset, forward (the lowest int before)", 1, notANumber, forward, once },
            { "an offset of minus 1e30, forward", 1, -1.0e30f, forward, once },
            { "a NaN offset, looped", 1, notANumber, forward, looped },
            { "the frame past the end, backward", 1, (float) frames, backward, once },
            { "far past the end, backward", 1, 1.0e30f, backward, once },
            { "the frame past the end of two channels, backward", 2, (float) frames, backward, once },
            { "a negative offset of two channels, forward", 2, -3.0f, forward, once },
            { "infinity, looped backward", 1, infinity, backward, looped },
        };

        SindralAudioProcessor processor;
        processor.prepareToPlay (48000.0, 512);
        ASSERT_NE (processor.getWorld(), nullptr);

        for (const int channels : { 1, 2 })
        {
            // RecordBuf.ar(WhiteNoise.ar ! channels, 0, offset, 1, 0, run, loop, 1, 0)
            W def ("hostileRecordBuf" + std::to_string (channels));
            const auto k = def.addControls ({ { "offset", 0.0f }, { "run", 1.0f }, { "loop", 0.0f } });
            std::vector<W::Input> inputs{
                def.constant (0.0f), k[0], def.constant (1.0f), def.constant (0.0f), k[1], k[2], def.constant (1.0f),
                def.constant (0.0f)
            };
            for (int c = 0; c < channels; ++c)
                inputs.push_back (W::output (def.addUnit ("WhiteNoise", W::audio, {}, 1)));
            def.addUnit ("RecordBuf", W::audio, inputs, 1);
            ASSERT_TRUE (define (processor, def));
        }

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.description);
            GuardedBuffer buffer (processor, 0, c.channels, frames);
            const auto name = "hostileRecordBuf" + std::to_string (c.channels);
            renderSynth (processor, name.c_str(), { { 0, c.offset, -1 }, { 1, c.run, -1 }, { 2, c.loop, -1 } }, {}, 4);

            EXPECT_TRUE (buffer.guardsUntouched());
            EXPECT_GT (buffer.written(), 0);
        }

        processor.releaseResources();
    }

    TEST (HostileSizeControls, Convolution3FrameSizesAndKernelsFromControlsStayInsideTheKernel)
    {
        struct Case
        {
            const char* description;
            bool controlRate;
            float frameSize;
            float laterKernel; // the buffer a trigger loads after the first blocks
            bool sounds;       // the kernel is an impulse; the others are silent
        };

        constexpr int kernelFrames = 128, shortKernelFrames = 16;
        const float noBuffer = 1.0e9f;

        const Case cases[] = {
            { "the kernel's own length, an impulse", false, (float) kernelFrames, 0.0f, true },
            { "the kernel's own length", false, (float) kernelFrames, 0.0f, false },
            { "no frame size: the kernel's length", false, 0.0f, 0.0f, false },
            { "a NaN frame size", false, notANumber, 0.0f, false },
            { "a frame four times the kernel", false, 4.0f * kernelFrames, 0.0f, false },
            { "a frame of 2^29 samples, whose bytes overflow an int", false, 536870912.0f, 0.0f, false },
            { "a frame of 1e30 samples", false, 1.0e30f, 0.0f, false },
            { "a frame shorter than a block", false, 8.0f, 0.0f, false },
            { "a trigger that loads a shorter kernel", false, (float) kernelFrames, 1.0f, false },
            { "a trigger that loads no buffer at all", false, (float) kernelFrames, noBuffer, false },
            { "at control rate, a trigger that loads a shorter kernel", true, (float) kernelFrames, 1.0f, false },
            { "at control rate, an audio input", true, (float) kernelFrames, 0.0f, false },
        };

        SindralAudioProcessor processor;
        processor.prepareToPlay (48000.0, 512);
        ASSERT_NE (processor.getWorld(), nullptr);

        // Out.ar(0, Convolution3.ar(WhiteNoise.ar, kernel, trigger, frameSize)), or .kr into a
        // control bus. The kernels are silent: every sample out past a kernel's end shows.
        for (const bool controlRate : { false, true })
        {
            W def (controlRate ? "hostileConvolution3k" : "hostileConvolution3");
            const auto k = def.addControls ({ { "kernel", 0.0f }, { "trigger", 0.0f }, { "frameSize", 0.0f } });
            const auto noise = W::output (def.addUnit ("WhiteNoise", W::audio, {}, 1));
            const auto rate = controlRate ? W::control : W::audio;
            const auto convolved = W::output (def.addUnit ("Convolution3", rate, { noise, k[0], k[1], k[2] }, 1));
            def.addUnit ("Out", rate, { def.constant (controlRate ? (float) resultBus : 0.0f), convolved }, 0);
            ASSERT_TRUE (define (processor, def));
        }

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.description);
            GuardedBuffer kernel (processor, 0, 1, kernelFrames);
            GuardedBuffer shortKernel (processor, 1, 1, shortKernelFrames);
            if (c.sounds)
                kernel.samples()[0] = 0.5f;
            processor.getWorld()->mControlBus[resultBus] = 0.0f;
            const auto out = renderSynth (processor, c.controlRate ? "hostileConvolution3k" : "hostileConvolution3",
                                          { { 0, 0.0f, -1 }, { 2, c.frameSize, -1 } },
                                          { { 0, c.laterKernel, -1 }, { 1, 1.0f, -1 } }, 4);

            ASSERT_FALSE (out.empty());
            EXPECT_TRUE (std::all_of (out.begin(), out.end(), [] (float x) { return std::isfinite (x); }));
            EXPECT_EQ (std::all_of (out.begin(), out.end(), [] (float x) { return x == 0.0f; }), ! c.sounds);
            EXPECT_EQ (processor.getWorld()->mControlBus[resultBus], 0.0f);
            EXPECT_TRUE (kernel.guardsUntouched() && shortKernel.guardsUntouched());
        }

        processor.releaseResources();
    }

    TEST (HostileSizeControls, SynthsOnLocalBuffersLeaveThePoolWholeForTheNextState)
    {
        struct Case
        {
            const char* description;
            const char* definition;
            std::vector<ControlSetting> settings;
        };

        const Case cases[] = {
            { "RecordBuf from a negative offset", "poolRecordBuf", { { 0, -100.0f, -1 }, { 1, 1.0f, -1 } } },
            { "RecordBuf from a NaN offset", "poolRecordBuf", { { 0, notANumber, -1 }, { 1, 1.0f, -1 } } },
            { "RecordBuf backward from past the end", "poolRecordBuf", { { 0, 300.0f, -1 }, { 1, -1.0f, -1 } } },
            { "Convolution3 of a frame longer than its kernel", "poolConvolution3", { { 0, 4096.0f, -1 } } },
            { "Convolution3 of a frame of 2^29", "poolConvolution3", { { 0, 536870912.0f, -1 } } },
            { "GVerb of a negative largest room", "hostileGVerb", { { 0, 1.0f, -1 }, { 1, -300.0f, -1 } } },
            { "GVerb of a spread past the diffusers", "hostileGVerb", { { 2, 200.0f, -1 } } },
        };

        SindralAudioProcessor processor;
        processor.prepareToPlay (48000.0, 512);
        World* world = processor.getWorld();
        ASSERT_NE (world, nullptr);

        // RecordBuf.ar(WhiteNoise.ar, LocalBuf(256), offset, 1, 0, run, 0, 1, 0)
        W record ("poolRecordBuf");
        {
            const auto k = record.addControls ({ { "offset", 0.0f }, { "run", 1.0f } });
            const auto most = W::output (record.addUnit ("MaxLocalBufs", W::scalar, { record.constant (1.0f) }, 1));
            const auto buf = W::output (
                record.addUnit ("LocalBuf", W::scalar, { record.constant (1.0f), record.constant (256.0f), most }, 1));
            const auto noise = W::output (record.addUnit ("WhiteNoise", W::audio, {}, 1));
            record.addUnit ("RecordBuf", W::audio,
                            { buf, k[0], record.constant (1.0f), record.constant (0.0f), k[1], record.constant (0.0f),
                              record.constant (1.0f), record.constant (0.0f), noise },
                            1);
        }

        // Out.ar(0, Convolution3.ar(WhiteNoise.ar, LocalBuf(64), 0, frameSize))
        W convolve ("poolConvolution3");
        {
            const auto k = convolve.addControls ({ { "frameSize", 0.0f } });
            const auto most = W::output (convolve.addUnit ("MaxLocalBufs", W::scalar, { convolve.constant (1.0f) }, 1));
            const auto buf = W::output (convolve.addUnit (
                "LocalBuf", W::scalar, { convolve.constant (1.0f), convolve.constant (64.0f), most }, 1));
            const auto noise = W::output (convolve.addUnit ("WhiteNoise", W::audio, {}, 1));
            const auto out = W::output (
                convolve.addUnit ("Convolution3", W::audio, { noise, buf, convolve.constant (0.0f), k[0] }, 1));
            convolve.addUnit ("Out", W::audio, { convolve.constant (0.0f), out }, 0);
        }

        // Out.ar(0, GVerb.ar(WhiteNoise.ar, room, 3, 0.5, 0.5, spread, 1, 0.7, 0.5, largestRoom))
        W verb ("hostileGVerb");
        {
            const auto k = verb.addControls ({ { "room", 10.0f }, { "largestRoom", 300.0f }, { "spread", 15.0f } });
            const auto noise = W::output (verb.addUnit ("WhiteNoise", W::audio, {}, 1));
            const int gverb =
                verb.addUnit ("GVerb", W::audio,
                              { noise, k[0], verb.constant (3.0f), verb.constant (0.5f), verb.constant (0.5f), k[2],
                                verb.constant (1.0f), verb.constant (0.7f), verb.constant (0.5f), k[1] },
                              2);
            verb.addUnit ("Out", W::audio, { verb.constant (0.0f), W::output (gverb, 0), W::output (gverb, 1) }, 0);
        }

        for (const auto* def : { &record, &convolve, &verb })
            ASSERT_TRUE (define (processor, *def));

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.description);
            runBlocks (processor, 1);
            const auto freeBefore = world->hw->mAllocPool->TotalFree();

            renderSynth (processor, c.definition, c.settings, {}, 4);
            runBlocks (processor, 1);
            EXPECT_EQ (world->hw->mAllocPool->TotalFree(), freeBefore);

            // The next state's synth renders in the pool the hostile one left.
            const auto next = renderSynth (processor, "hostileGVerb", {}, {}, 4);
            EXPECT_TRUE (std::any_of (next.begin(), next.end(), [] (float x) { return x != 0.0f; }));
            EXPECT_TRUE (std::all_of (next.begin(), next.end(), [] (float x) { return std::isfinite (x); }));
        }

        processor.releaseResources();
    }

    TEST (HostileSizeControls, DelayLargestTimesFromControlsRenderFiniteOrSilent)
    {
        struct Case
        {
            const char* description;
            float largestTime;
            bool sounds;
        };

        const Case cases[] = {
            { "half a second", 0.5f, true },      { "no time at all", 0.0f, true },
            { "NaN", notANumber, true },          { "a negative time (a line of no samples)", -1.0f, true },
            { "minus 1e30", -1.0e30f, true },     { "a day, gigabytes the pool cannot hold", 86400.0f, false },
            { "65536 seconds", 65536.0f, false }, { "1e30 seconds", 1.0e30f, false },
            { "infinity", infinity, false },
        };

        SindralAudioProcessor processor;
        processor.prepareToPlay (48000.0, 512);
        World* world = processor.getWorld();
        ASSERT_NE (world, nullptr);

        // Out.ar(0, DelayN.ar(WhiteNoise.ar, largestTime, 0.001))
        W def ("hostileDelay");
        const auto k = def.addControls ({ { "largestTime", 0.5f } });
        const auto noise = W::output (def.addUnit ("WhiteNoise", W::audio, {}, 1));
        const auto delayed = W::output (def.addUnit ("DelayN", W::audio, { noise, k[0], def.constant (0.001f) }, 1));
        def.addUnit ("Out", W::audio, { def.constant (0.0f), delayed }, 0);
        ASSERT_TRUE (define (processor, def));

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.description);
            const auto freeBefore = world->hw->mAllocPool->TotalFree();
            runBlocks (processor, 1);
            const auto out = renderSynth (processor, "hostileDelay", { { 0, c.largestTime, -1 } }, {}, 8);
            runBlocks (processor, 1);

            ASSERT_FALSE (out.empty());
            EXPECT_TRUE (std::all_of (out.begin(), out.end(), [] (float x) { return std::isfinite (x); }));
            EXPECT_EQ (std::any_of (out.begin(), out.end(), [] (float x) { return x != 0.0f; }), c.sounds);
            EXPECT_EQ (world->hw->mAllocPool->TotalFree(), freeBefore);
        }

        processor.releaseResources();
    }

    TEST (HostileSizeControls, LookAheadTimesFromControlsEndTheirBlocks)
    {
        const float times[] = { 0.01f, 0.0f, -1.0f, notANumber, 1.0e30f, infinity, -infinity };

        SindralAudioProcessor processor;
        processor.prepareToPlay (48000.0, 512);
        ASSERT_NE (processor.getWorld(), nullptr);

        for (const char* unit : { "Normalizer", "Limiter" })
        {
            // Out.ar(0, Normalizer.ar(WhiteNoise.ar, 0.5, time)), and the same of Limiter
            const auto name = std::string ("hostileLookAhead") + unit;
            W def (name);
            const auto k = def.addControls ({ { "time", 0.01f } });
            const auto noise = W::output (def.addUnit ("WhiteNoise", W::audio, {}, 1));
            const auto limited = W::output (def.addUnit (unit, W::audio, { noise, def.constant (0.5f), k[0] }, 1));
            def.addUnit ("Out", W::audio, { def.constant (0.0f), limited }, 0);
            ASSERT_TRUE (define (processor, def));

            for (const float time : times)
            {
                SCOPED_TRACE (std::string (unit) + " of a look-ahead of " + std::to_string (time) + " s");
                const auto out = renderSynth (processor, name.c_str(), { { 0, time, -1 } }, {}, 4);

                ASSERT_FALSE (out.empty());
                EXPECT_TRUE (std::all_of (out.begin(), out.end(), [] (float x) { return std::isfinite (x); }));
            }
        }

        processor.releaseResources();
    }

    TEST (HostileSizeControls, PeakReplyRatesFromAControlEndTheirBlocks)
    {
        // Above the sample rate, negative or NaN, a rate made a tick of no samples, around which
        // the audio calculation looped for ever (found by fuzzing: a hang).
        const float rates[] = { 20.0f, 48000.0f, 1.0e6f, 0.0f, -5.0f, notANumber, infinity, 1.0e-30f };

        SindralAudioProcessor processor;
        processor.prepareToPlay (48000.0, 512);
        ASSERT_NE (processor.getWorld(), nullptr);

        for (const auto rate : { W::audio, W::control })
        {
            // SendPeakRMS.ar(WhiteNoise.ar, replyRate, 3, '/p'), and the same at control rate
            const auto name = std::string ("hostilePeakReply") + (rate == W::audio ? "a" : "k");
            W def (name);
            const auto k = def.addControls ({ { "replyRate", 20.0f } });
            const auto noise = W::output (def.addUnit ("WhiteNoise", rate, {}, 1));
            def.addUnit ("SendPeakRMS", rate,
                         { k[0], def.constant (3.0f), def.constant (-1.0f), def.constant (1.0f), noise,
                           def.constant (2.0f), def.constant (47.0f), def.constant (112.0f) },
                         0);
            ASSERT_TRUE (define (processor, def));

            for (const float replyRate : rates)
            {
                SCOPED_TRACE (name + " at a reply rate of " + std::to_string (replyRate));
                EXPECT_FALSE (renderSynth (processor, name.c_str(), { { 0, replyRate, -1 } }, {}, 4).empty());
            }
        }

        processor.releaseResources();
    }

    TEST (HostileSizeControls, RunningSumLengthsAndRandomCountsEndTheirBlocks)
    {
        // A RunningSum of no samples looped for ever; an NRand of a billion draws stalled the
        // first block for seconds (both found by fuzzing).
        const float lengths[] = { 40.0f, 1.0f, 0.0f, -1.0f, notANumber, 1.0e30f };

        SindralAudioProcessor processor;
        processor.prepareToPlay (48000.0, 512);
        ASSERT_NE (processor.getWorld(), nullptr);

        // Out.ar(0, RunningSum.ar(WhiteNoise.ar, length) * NRand(0, 1, 1e9))
        W def ("hostileRunningSum");
        const auto k = def.addControls ({ { "length", 40.0f } });
        const auto noise = W::output (def.addUnit ("WhiteNoise", W::audio, {}, 1));
        const auto sum = W::output (def.addUnit ("RunningSum", W::audio, { noise, k[0] }, 1));
        const auto random = W::output (
            def.addUnit ("NRand", W::scalar, { def.constant (0.0f), def.constant (1.0f), def.constant (1.0e9f) }, 1));
        const auto scaled = W::output (def.addUnit ("BinaryOpUGen", W::audio, { sum, random }, 1, W::multiply));
        def.addUnit ("Out", W::audio, { def.constant (0.0f), scaled }, 0);
        ASSERT_TRUE (define (processor, def));

        for (const float length : lengths)
        {
            SCOPED_TRACE ("a length of " + std::to_string (length));
            const auto out = renderSynth (processor, "hostileRunningSum", { { 0, length, -1 } }, {}, 4);

            ASSERT_FALSE (out.empty());
            EXPECT_TRUE (std::all_of (out.begin(), out.end(), [] (float x) { return std::isfinite (x); }));
        }

        processor.releaseResources();
    }

    TEST (HostileSizeControls, ConvolutionFramesFromControlsThatNoTransformFitsLeaveTheUnitSilent)
    {
        struct Case
        {
            const char* description;
            const char* unit;
            float frameSize;
            const char* logged; // nullptr: the unit convolves
        };

        const Case cases[] = {
            { "Convolution of a frame of 128", "Convolution", 128.0f, nullptr },
            { "Convolution of a frame shorter than a block (found by fuzzing: each block copied past the frame)",
              "Convolution", 16.0f, "Convolution: a frame of 16 samples is shorter than a block" },
            { "Convolution of a frame between two powers of two", "Convolution", 100.0f,
              "FFT: no transform of 200 samples" },
            { "Convolution2 of a frame of 128", "Convolution2", 128.0f, nullptr },
            { "Convolution2 of a frame shorter than a block", "Convolution2", 32.0f,
              "Convolution: a frame of 32 samples is shorter than a block" },
            { "Convolution2 of a frame between two powers of two (each block copied past the frame)", "Convolution2",
              96.0f, "FFT: no transform of 192 samples" },
            { "PartConv of a transform between two powers of two", "PartConv", 384.0f,
              "FFT: no transform of 384 samples" },
        };

        constexpr int kernelFrames = 768; // PartConv's spectra: two partitions of 384
        SindralAudioProcessor processor;
        processor.prepareToPlay (48000.0, 512);
        ASSERT_NE (processor.getWorld(), nullptr);

        // Out.ar(0, Convolution.ar(noise, noise, frame)), Convolution2.ar(noise, kernel, 0, frame)
        // and PartConv.ar(noise, frame, kernel), each with its frame size from a control.
        for (const char* unit : { "Convolution", "Convolution2", "PartConv" })
        {
            W def (std::string ("hostileFrame") + unit);
            const auto k = def.addControls ({ { "frame", 128.0f } });
            const auto noise = W::output (def.addUnit ("WhiteNoise", W::audio, {}, 1));
            const std::vector<W::Input> inputs =
                std::string (unit) == "Convolution" ? std::vector<W::Input>{ noise, noise, k[0] }
                : std::string (unit) == "Convolution2"
                    ? std::vector<W::Input>{ noise, def.constant (0.0f), def.constant (0.0f), k[0] }
                    : std::vector<W::Input>{ noise, k[0], def.constant (0.0f) };
            const auto convolved = W::output (def.addUnit (unit, W::audio, inputs, 1));
            def.addUnit ("Out", W::audio, { def.constant (0.0f), convolved }, 0);
            ASSERT_TRUE (define (processor, def));
        }

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.description);
            GuardedBuffer kernel (processor, 0, 1, kernelFrames);
            kernel.samples()[0] = 0.5f;
            const auto before = c.logged != nullptr ? countLogLines (processor, c.logged) : 0;
            const auto out = renderSynth (processor, (std::string ("hostileFrame") + c.unit).c_str(),
                                          { { 0, c.frameSize, -1 } }, {}, 8);

            ASSERT_FALSE (out.empty());
            EXPECT_TRUE (std::all_of (out.begin(), out.end(), [] (float x) { return std::isfinite (x); }));
            EXPECT_EQ (std::any_of (out.begin(), out.end(), [] (float x) { return x != 0.0f; }), c.logged == nullptr);
            if (c.logged != nullptr)
                EXPECT_GT (countLogLines (processor, c.logged), before);
            EXPECT_TRUE (kernel.guardsUntouched());
        }

        processor.releaseResources();
    }

    TEST (HostileSizeControls, BufRdPhasesFromAControlReadInsideTheBuffer)
    {
        // A phase that became NaN or infinite at run time (DC.ar(0) / DC.ar(0)) was taken as the
        // frame (int32)NaN, far before the buffer (found by a reliability campaign: SIGSEGV); a
        // phase just below 0, looped, wrapped to the buffer's length, the frame past the last.
        struct Case
        {
            const char* description;
            float phase, loop;
            float nearest, interpolated; // expected without interpolation, and with it
        };

        // Frame i holds (i + 1) / 8: the first 0.125, the last 1.
        constexpr int frames = 8;
        constexpr float first = 0.125f, last = 1.0f;

        const Case cases[] = {
            { "a phase inside the buffer", 3.0f, 1.0f, 0.5f, 0.5f },
            { "NaN, looped", notANumber, 1.0f, first, first },
            { "NaN", notANumber, 0.0f, first, first },
            { "infinity, looped", infinity, 1.0f, first, first },
            { "minus infinity, looped", -infinity, 1.0f, first, first },
            { "infinity, which ends at the last frame", infinity, 0.0f, last, last },
            { "minus infinity, which ends at the first frame", -infinity, 0.0f, first, first },
            { "-1e-20, looped: in the last frame, towards the first", -1.0e-20f, 1.0f, last, first },
            { "-1e-20, which ends at the first frame", -1.0e-20f, 0.0f, first, first },
            { "just past one buffer back, looped", -8.0f - 1.0e-6f, 1.0f, last, first },
        };

        SindralAudioProcessor processor;
        processor.prepareToPlay (48000.0, 512);
        ASSERT_NE (processor.getWorld(), nullptr);

        // Out.ar(0, BufRd.ar(1, 0, K2A.ar(phase), loop, interpolation)) for no, linear and cubic
        // interpolation.
        const int interpolations[] = { 1, 2, 4 };
        for (const int interpolation : interpolations)
        {
            W def ("hostileBufRd" + std::to_string (interpolation));
            const auto k = def.addControls ({ { "phase", 0.0f }, { "loop", 1.0f } });
            const auto phase = W::output (def.addUnit ("K2A", W::audio, { k[0] }, 1));
            const auto read = W::output (def.addUnit (
                "BufRd", W::audio, { def.constant (0.0f), phase, k[1], def.constant ((float) interpolation) }, 1));
            def.addUnit ("Out", W::audio, { def.constant (0.0f), read }, 0);
            ASSERT_TRUE (define (processor, def));
        }

        for (const auto& c : cases)
        {
            for (const int interpolation : interpolations)
            {
                SCOPED_TRACE (std::string (c.description) + ", interpolation " + std::to_string (interpolation));
                GuardedBuffer buffer (processor, 0, 1, frames);
                for (int i = 0; i < frames; ++i)
                    buffer.samples()[i] = (float) (i + 1) / frames;

                const auto name = "hostileBufRd" + std::to_string (interpolation);
                const auto out =
                    renderSynth (processor, name.c_str(), { { 0, c.phase, -1 }, { 1, c.loop, -1 } }, {}, 4);

                ASSERT_FALSE (out.empty());
                const float expected = interpolation == 1 ? c.nearest : c.interpolated;
                for (const float x : out)
                    ASSERT_NEAR (x, expected, 1.0e-5f);
            }
        }

        processor.releaseResources();
    }

    TEST (HostileSizeControls, MantissaMaskBitsFromAControlKeepTheirMask)
    {
        // The mask was -1 shifted left by 23 - bits: a shift of a negative value at every sample,
        // and by a count out of 0 to 31 for bits past 23 or below -8, which kept the sign alone
        // or every bit.
        struct Case
        {
            float bits;
            uint32_t expected; // the bits of the output
        };

        // 0.7f is 0x3f333333: the sign, the exponent and 23 bits of mantissa.
        const Case cases[] = {
            { 0.0f, 0x3f000000 },      { 8.0f, 0x3f330000 },       { 8.9f, 0x3f330000 },  { 22.0f, 0x3f333332 },
            { -8.0f, 0x00000000 },     { 23.0f, 0x3f333333 },      { 24.0f, 0x3f333333 }, { 1.0e9f, 0x3f333333 },
            { infinity, 0x3f333333 },  { notANumber, 0x3f333333 }, { -9.0f, 0x00000000 }, { -1.0e9f, 0x00000000 },
            { -infinity, 0x00000000 },
        };

        SindralAudioProcessor processor;
        processor.prepareToPlay (48000.0, 512);
        ASSERT_NE (processor.getWorld(), nullptr);

        // Out.ar(0, MantissaMask.ar(DC.ar(0.7), bits))
        W def ("hostileMantissaMask");
        const auto k = def.addControls ({ { "bits", 3.0f } });
        const auto signal = W::output (def.addUnit ("DC", W::audio, { def.constant (0.7f) }, 1));
        const auto masked = W::output (def.addUnit ("MantissaMask", W::audio, { signal, k[0] }, 1));
        def.addUnit ("Out", W::audio, { def.constant (0.0f), masked }, 0);
        ASSERT_TRUE (define (processor, def));

        for (const auto& c : cases)
        {
            SCOPED_TRACE ("bits " + std::to_string (c.bits));
            const auto out = renderSynth (processor, "hostileMantissaMask", { { 0, c.bits, -1 } }, {}, 2);

            ASSERT_FALSE (out.empty());
            for (const float x : out)
            {
                uint32_t bits = 0;
                std::memcpy (&bits, &x, sizeof bits);
                ASSERT_EQ (bits, c.expected) << "output " << x;
            }
        }

        processor.releaseResources();
    }

    TEST (HostileSizeControls, XLineDurationsFromAControlRunTheLineTheyDescribe)
    {
        // The duration in samples was taken as an int: 1e7 s at 48 kHz and more overflowed it, and
        // the lowest int the processor made of it ended the line at once and overflowed the block's
        // count; a negative duration counted the block down past its end, writing past its output.
        struct Case
        {
            const char* description;
            float duration;
            bool atTheEnd; // else still at its start, within the first blocks
        };

        const Case cases[] = {
            { "ten minutes", 600.0f, false },         { "1e7 seconds, 2^31 samples and more", 1.0e7f, false },
            { "1e30 seconds", 1.0e30f, false },       { "infinity", infinity, false },
            { "no time at all", 0.0f, true },         { "a negative time", -1.0f, true },
            { "minus 1e30 seconds", -1.0e30f, true }, { "NaN", notANumber, true },
        };

        SindralAudioProcessor processor;
        processor.prepareToPlay (48000.0, 512);
        ASSERT_NE (processor.getWorld(), nullptr);

        // Out.ar(0, XLine.ar(1, 2, duration))
        W def ("hostileXLine");
        const auto k = def.addControls ({ { "duration", 1.0f } });
        const auto line = W::output (def.addUnit (
            "XLine", W::audio, { def.constant (1.0f), def.constant (2.0f), k[0], def.constant (0.0f) }, 1));
        def.addUnit ("Out", W::audio, { def.constant (0.0f), line }, 0);
        ASSERT_TRUE (define (processor, def));

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.description);
            const auto out = renderSynth (processor, "hostileXLine", { { 0, c.duration, -1 } }, {}, 4);

            ASSERT_FALSE (out.empty());
            for (size_t i = 0; i < out.size(); ++i)
                ASSERT_NEAR (out[i], c.atTheEnd ? 2.0f : 1.0f, 1.0e-3f) << "sample " << i;
        }

        processor.releaseResources();
    }

    TEST (HostileSizeControls, ScopeOut2WithoutSharedMemoryOutputsSilence)
    {
        // The server inside the processor has no shared memory, so no scope buffers: every
        // ScopeOut2 read one through a null pointer in its constructor (found by a reliability
        // campaign: SIGSEGV). Whatever its scope number and sizes, it now does nothing.
        const float settings[][3] = {
            { 0.0f, 4096.0f, 1024.0f },
            { 127.0f, 64.0f, 64.0f },
            { -1.0f, 0.0f, 0.0f },
            { notANumber, 1.0e9f, infinity },
        };

        SindralAudioProcessor processor;
        processor.prepareToPlay (48000.0, 512);
        ASSERT_NE (processor.getWorld(), nullptr);

        // Out.ar(0, ScopeOut2.ar(SinOsc.ar(440), scope, maxFrames, frames))
        W def ("hostileScopeOut2");
        const auto k = def.addControls ({ { "scope", 0.0f }, { "maxFrames", 4096.0f }, { "frames", 1024.0f } });
        const auto sine =
            W::output (def.addUnit ("SinOsc", W::audio, { def.constant (440.0f), def.constant (0.0f) }, 1));
        const auto scope = W::output (def.addUnit ("ScopeOut2", W::audio, { k[0], k[1], k[2], sine }, 1));
        def.addUnit ("Out", W::audio, { def.constant (0.0f), scope }, 0);
        ASSERT_TRUE (define (processor, def));

        for (const auto& s : settings)
        {
            SCOPED_TRACE ("scope " + std::to_string (s[0]) + ", sizes " + std::to_string (s[1]) + " and " +
                          std::to_string (s[2]));
            const auto out = renderSynth (processor, "hostileScopeOut2",
                                          { { 0, s[0], -1 }, { 1, s[1], -1 }, { 2, s[2], -1 } }, {}, 4);

            ASSERT_FALSE (out.empty());
            EXPECT_TRUE (std::all_of (out.begin(), out.end(), [] (float x) { return x == 0.0f; }));
        }

        processor.releaseResources();
    }

} // namespace hostileSizeControlTest
