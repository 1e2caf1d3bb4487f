// Definitions the checks let through whose buffer numbers (constants here, control values
// in a state) point the server's unit code at buffers that are not there: a buffer never
// allocated, a local buffer past those in use, a number past 2^31. Every synth renders,
// and a phase-vocoder unit on a buffer without data outputs -1 and leaves it alone; a unit
// that looks its buffer up in its constructor is silent.
#include "ServerTestSupport.h"

#include "engine/defineSynthDefs.h"

#include <SC_Prototypes.h>
#include <SC_World.h>
#include <gtest/gtest.h>

#include <functional>

using namespace servertest;

namespace hostileBufferNumberTest
{
    using W = SynthDefWriter;

    // The control bus every case's unit writes to through Out; the test sets it to 12345 before
    // each synth, so a unit that never writes shows up as that value rather than as a stale result
    // of the previous case.
    constexpr int resultBus = 5;

    struct Case
    {
        const char* description;
        /** Builds the unit under test on buffer numbers made from the world's buffer count
            and returns its output, which goes to control bus resultBus. */
        std::function<W::Input (W&, float numSndBufs)> build;
        // The bus value after four blocks: -1 for a phase-vocoder unit that found no buffer data,
        // 0 for a silent unit, and 2 for PV_Copy, which equals the second buffer number it is
        // given.
        float expected;
    };

    W::Input out (int unit)
    {
        return W::output (unit);
    }

    // PV_MagAbove on the constant buffer number @p bufnum with 0.5 as its second input; most cases
    // only vary the number it reads.
    W::Input magAbove (W& d, float bufnum)
    {
        return out (d.addUnit ("PV_MagAbove", W::control, { d.constant (bufnum), d.constant (0.5f) }, 1));
    }

    // Numbers from numSndBufs up name a synth's local buffers, so numSndBufs itself is local
    // buffer 0 and numSndBufs + 1 is local buffer 1.
    const Case cases[] = {
        { "a phase-vocoder unit on a buffer never allocated", [] (W& d, float) { return magAbove (d, 0.0f); }, -1.0f },
        { "a two-buffer phase-vocoder unit on buffers never allocated",
          [] (W& d, float) {
              return out (d.addUnit ("PV_Add", W::control, { d.constant (1.0f), d.constant (2.0f) }, 1));
          },
          -1.0f },
        { "PV_Copy between buffers never allocated (its own lookup)",
          [] (W& d, float) {
              return out (d.addUnit ("PV_Copy", W::control, { d.constant (1.0f), d.constant (2.0f) }, 1));
          },
          2.0f },
        { "local buffer 0 of a synth without local buffers",
          [] (W& d, float numSndBufs) { return magAbove (d, numSndBufs); }, -1.0f },
        { "the local buffer one past the last in use",
          [] (W& d, float numSndBufs)
          {
              // MaxLocalBufs with 1 declares room for a single local buffer, which the next
              // LocalBuf takes; numSndBufs + 1 is then one past it.
              const auto most = out (d.addUnit ("MaxLocalBufs", W::scalar, { d.constant (1.0f) }, 1));
              d.addUnit ("LocalBuf", W::scalar, { d.constant (1.0f), d.constant (64.0f), most }, 1);
              return magAbove (d, numSndBufs + 1.0f);
          },
          -1.0f },
        { "a buffer number past 2^31, which turns negative as a local index",
          [] (W& d, float) { return magAbove (d, 3.0e9f); }, -1.0f },
        { "a GrainTap on a buffer never allocated, which it looks up before it has a calculation",
          [] (W& d, float)
          {
              // GrainTap.ar(0, 0.2, 1, 0, 0, 2)
              return out (d.addUnit ("GrainTap", W::audio,
                                     { d.constant (0.0f), d.constant (0.2f), d.constant (1.0f), d.constant (0.0f),
                                       d.constant (0.0f), d.constant (2.0f) },
                                     1));
          },
          0.0f },
        { "an FFTTrigger on a buffer never allocated, which it looks up before it has a calculation",
          [] (W& d, float) {
              return out (
                  d.addUnit ("FFTTrigger", W::control, { d.constant (0.0f), d.constant (0.5f), d.constant (0.0f) }, 1));
          },
          0.0f },
        { "PartConv on a local spectrum buffer, which it read from the world's records at the same number",
          [] (W& d, float)
          {
              // The 512-frame local buffer is cleared before PartConv reads it, so its spectrum
              // holds zeros; partition size 256 is half of it.
              const auto most = out (d.addUnit ("MaxLocalBufs", W::scalar, { d.constant (1.0f) }, 1));
              // PartConv.ar(WhiteNoise.ar, 256, LocalBuf(512).clear)
              const auto local =
                  out (d.addUnit ("LocalBuf", W::scalar, { d.constant (1.0f), d.constant (512.0f), most }, 1));
              const auto cleared = out (d.addUnit ("ClearBuf", W::scalar, { local }, 1));
              const auto noise = out (d.addUnit ("WhiteNoise", W::audio, {}, 1));
              return out (d.addUnit ("PartConv", W::audio, { noise, d.constant (256.0f), cleared }, 1));
          },
          0.0f },
        { "a demand buffer reader whose loop input is the first audio signal, which its constructor read one "
          "sample before its wire (found by fuzzing)",
          [] (W& d, float)
          {
              // Demand.kr(Impulse.kr(10), 0, Dbufrd(0, 0, SinOsc.ar(1)))
              const auto sine = out (d.addUnit ("SinOsc", W::audio, { d.constant (1.0f), d.constant (0.0f) }, 1));
              const auto reader =
                  out (d.addUnit ("Dbufrd", W::demand, { d.constant (0.0f), d.constant (0.0f), sine }, 1));
              const auto trigger =
                  out (d.addUnit ("Impulse", W::control, { d.constant (10.0f), d.constant (0.0f) }, 1));
              return out (d.addUnit ("Demand", W::control, { trigger, d.constant (0.0f), reader }, 1));
          },
          0.0f },
        { "a LocalBuf without MaxLocalBufs, whose destructor freed the table MaxLocalBufs makes (found by fuzzing)",
          [] (W& d, float) {
              // No third input: the LocalBuf has no MaxLocalBufs output to take its table from.
              return out (d.addUnit ("LocalBuf", W::scalar, { d.constant (1.0f), d.constant (64.0f) }, 1));
          },
          -1.0f },
        { "a LocalBuf past those MaxLocalBufs declares, whose destructor freed the table a second time",
          [] (W& d, float)
          {
              // Both LocalBufs share one declared slot, so the second asks for a buffer past the
              // single one MaxLocalBufs allows.
              const auto most = out (d.addUnit ("MaxLocalBufs", W::scalar, { d.constant (1.0f) }, 1));
              d.addUnit ("LocalBuf", W::scalar, { d.constant (1.0f), d.constant (64.0f), most }, 1);
              return out (d.addUnit ("LocalBuf", W::scalar, { d.constant (1.0f), d.constant (64.0f), most }, 1));
          },
          -1.0f },
        { "a buffer reader on local buffer 0 of a synth without local buffers",
          [] (W& d, float numSndBufs)
          {
              // BufRd on number numSndBufs, local buffer 0, in a synth that has no local buffers;
              // its other inputs are phase 0, loop 1 and interpolation 2.
              return out (
                  d.addUnit ("BufRd", W::control,
                             { d.constant (numSndBufs), d.constant (0.0f), d.constant (1.0f), d.constant (2.0f) }, 1));
          },
          0.0f },
    };

    TEST (HostileBufferNumbers, UnitsOnMissingBuffersRenderAndPhaseVocodersOutputMinusOne)
    {
        SindralAudioProcessor processor;
        // A block size of 512 frames; the world must boot, or every case would be skipped by the
        // assertion below.
        processor.prepareToPlay (48000.0, 512);
        World* world = processor.getWorld();
        ASSERT_NE (world, nullptr);
        // Passed as a float because buffer numbers reach the units as constants; the count comes
        // from the booted world, so the local-buffer cases follow whatever number of buffers it
        // has.
        const auto numSndBufs = (float) world->mNumSndBufs;
        int index = 0;

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.description);
            // Each case defines its own name, so a later definition never replaces one whose synth
            // is still being built or deleted.
            const auto name = "hostileBuffer" + std::to_string (index++);
            W def (name);
            const auto result = c.build (def, numSndBufs);
            def.addUnit ("Out", W::control, { def.constant ((float) resultBus), result }, 0);
            const auto bytes = def.build();

            int32_t id = 0;

            {
                // Defining, presetting the bus and creating the synth happen under the server
                // lock, so no block runs between them and sees the bus before it is preset.
                const juce::ScopedLock lock (processor.getServerLock());
                ASSERT_TRUE (defineSynthDefs (world, juce::MemoryBlock (bytes.data(), bytes.size())));
                world->mControlBus[resultBus] = 12345.0f;
                // An id of -1 lets the server choose one; 0 means the synth could not be made,
                // which would leave the bus at 12345.
                id = processor.getServerHandle().newSynth (name.c_str(), -1, 1, nullptr, 0);
                ASSERT_NE (id, 0);
            }

            // Four blocks give constructors, the first calculation and later ones a chance to
            // write the bus before it is read.
            runBlocks (processor, 4);
            EXPECT_EQ (world->mControlBus[resultBus], c.expected);

            const juce::ScopedLock lock (processor.getServerLock());
            // Deleting the synth stops it writing resultBus, so the next case's result is its own.
            Node_Delete (World_GetNode (world, id));
        }

        processor.releaseResources();
    }

} // namespace hostileBufferNumberTest
