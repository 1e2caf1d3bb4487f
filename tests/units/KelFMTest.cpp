// KelFM in a booted server: seeding, the pure carrier at index 0, the feedback limit, the
// clamps of its inputs and the reset rule.

#include "KelFM.h"
#include "KelNoise.h"
#include "KelUnitTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kelunittest;

namespace kelFMTest
{
// Quiet NaN and infinity serve as hostile inputs in the clamp and seed cases; being constexpr,
// they can sit in the brace-initialised case tables.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// These are the positions of KelFM's five inputs in the vectors given to server.start and
// server.set. The with() helper and the set calls index by them, so the order must match the
// unit's input order.
enum Input
{
    frequency,
    ratio,
    index,
    feedback,
    seed
};

using KelFMTest = UnitServerTest;

TEST_F (KelFMTest, SeedSetsBothStartPhasesAndNoSeedStartsAtZero)
{
    struct Case
    {
        float input;
        uint32_t seed;
    };
    // Each case pairs a seed input with the seed the unit stores. NaN, both infinities and values
    // below 1 give 0. Other values are truncated (3.7 gives 3) and held at 16777215, so 1e9 stores
    // the same seed as 16777215.
    const Case cases[] = {{nan, 0},         {-inf, 0}, {inf, 0},  {-3.0f, 0}, {0.0f, 0},
                          {0.5f, 0},        {1.0f, 1}, {1.9f, 1}, {3.7f, 3},  {16777215.0f, 16777215u},
                          {1e9f, 16777215u}};
    for (const auto& c : cases)
    {
        const int32_t node = server.start ("KelFM", {440.0f, 1.0f, 1.0f, 0.0f, c.input});
        // One block moves the phases, and reconstructing then reruns the constructor. The phases
        // checked below are therefore the starting ones, not ones already advanced by a block.
        server.run (1);
        server.reconstruct (node); // the phases as the constructor left them
        const auto* unit = server.unitAs<KelFM> (node);
        EXPECT_EQ (unit->seed, c.seed) << c.input;
        EXPECT_EQ (unit->sampleRate, sampleRate);
        EXPECT_FALSE (unit->havePrev);
        EXPECT_EQ (unit->mOutBuf[0][0], 0.0f);
        double carrier = 0.0, modulator = 0.0;
        // With a seed, the expected phases are the first two unipolar draws of a KelNoise seeded
        // alike, carrier first. Swapping the draw order would swap the expected phases.
        if (c.seed != 0)
        {
            KelNoise g{c.seed};
            carrier = g.drawUnipolar();
            modulator = g.drawUnipolar();
        }
        EXPECT_EQ (unit->carrierPhase, carrier) << c.input;
        EXPECT_EQ (unit->modPhase, modulator) << c.input;
        server.free (node);
    }
}

// With index 0 the carrier is a plain sine at f, delayed by the decimator's 15.5 samples,
// whatever the ratio and feedback.
TEST_F (KelFMTest, IndexZeroPlaysTheCarrierSineDelayedByFifteenAndAHalfSamples)
{
    const double f = 1000.0;
    // Each pair is {ratio, feedback}; with index 0, neither may change a sample.
    const std::vector<float> modulators[] = {{1.0f, 0.0f}, {3.7f, 1.0f}, {0.1f, 0.5f}};
    for (const auto& m : modulators)
    {
        const int32_t node = server.start ("KelFM", {(float) f, m[0], 0.0f, m[1], 0.0f});
        // run(20, 1) returns one channel. The first 40 samples are skipped so the start-up
        // transient stays out of the comparison.
        const auto out = server.run (20, 1)[0];
        for (size_t n = 40; n < out.size(); ++n)
            ASSERT_NEAR (out[n], std::sin (twoPi * f * ((double) n - 15.5) / sampleRate), 2e-5) << n;
        server.free (node);
    }
}

TEST_F (KelFMTest, NegativeFrequencyRunsBothPhasesBackwards)
{
    // The third argument is the output channel: up writes channel 0 and down writes channel 1, so
    // one run compares them sample by sample.
    const int32_t up = server.start ("KelFM", {700.0f, 1.5f, 2.0f, 0.3f, 0.0f}, 0);
    const int32_t down = server.start ("KelFM", {-700.0f, 1.5f, 2.0f, 0.3f, 0.0f}, 1);
    for (int block = 0; block < 20; ++block)
    {
        const auto out = server.run (1);
        for (size_t n = 0; n < out[0].size(); ++n)
            ASSERT_NEAR (out[1][n], -out[0][n], 1e-5) << block << " " << n;
        // Both phases must stay wrapped into [0, 1) after every block, even while running
        // backwards.
        for (const int32_t node : {up, down})
        {
            const auto* unit = server.unitAs<KelFM> (node);
            ASSERT_GE (unit->carrierPhase, 0.0);
            ASSERT_LT (unit->carrierPhase, 1.0);
            ASSERT_GE (unit->modPhase, 0.0);
            ASSERT_LT (unit->modPhase, 1.0);
        }
    }
}

TEST (KelFMFeedback, FullBelowTheKneeAndAtLeastFifteenPercentAbove)
{
    struct Case
    {
        double modulatorShare; // of the rate
        double kept;
    };
    // modulatorShare is the modulator frequency as a fraction of the rate; kept is the fraction of
    // the feedback of 3.0 that is returned. It is 1 up to 0.18, 0.6 at 0.3 and 0.15 from 0.435 on,
    // the same for negative shares.
    const Case cases[] = {{0.0, 1.0},  {0.1, 1.0},    {0.18, 1.0}, {-0.18, 1.0}, {0.3, 0.6},
                          {-0.3, 0.6}, {0.435, 0.15}, {0.6, 0.15}, {15.0, 0.15}};
    for (const auto& c : cases)
        EXPECT_NEAR (KelFM_limitFeedback (3.0, c.modulatorShare * sampleRate, sampleRate), 3.0 * c.kept, 1e-12)
            << c.modulatorShare;
}

// Inputs whose effect is fixed: pairs that must give the same samples.
TEST_F (KelFMTest, EquivalentInputsGiveIdenticalSamples)
{
    // Each case changes one input in a copy of these, so the two runs of a pair differ only in
    // that input.
    const std::vector<float> base{330.0f, 1.5f, 2.0f, 0.4f, 9.0f};
    const auto with = [&base] (int input, float value)
    {
        auto v = base;
        v[(size_t) input] = value;
        return v;
    };
    // The frequency clamp limit, 0.49 of the rate; 40000 Hz must play exactly like this value.
    const float top = (float) (0.49 * sampleRate);
    const std::vector<EquivalentInputs> cases = {
        {"NaN frequency is 0", with (frequency, nan), with (frequency, 0.0f)},
        {"infinite frequency is 0", with (frequency, inf), with (frequency, 0.0f)},
        {"minus infinite frequency is 0", with (frequency, -inf), with (frequency, 0.0f)},
        {"frequency clamps at 0.49 SR", with (frequency, 40000.0f), with (frequency, top)},
        {"frequency clamps at -0.49 SR", with (frequency, -1e30f), with (frequency, -top)},
        {"NaN ratio is 1", with (ratio, nan), with (ratio, 1.0f)},
        {"infinite ratio is 1", with (ratio, inf), with (ratio, 1.0f)},
        {"ratio clamps at 1/16", with (ratio, 0.001f), with (ratio, 0.0625f)},
        {"negative ratio clamps at 1/16", with (ratio, -4.0f), with (ratio, 0.0625f)},
        {"ratio clamps at 32", with (ratio, 500.0f), with (ratio, 32.0f)},
        {"NaN index is 0", with (index, nan), with (index, 0.0f)},
        {"infinite index is 0", with (index, inf), with (index, 0.0f)},
        {"negative index is 0", with (index, -3.0f), with (index, 0.0f)},
        {"index clamps at 24", with (index, 100.0f), with (index, 24.0f)},
        {"NaN feedback is 0", with (feedback, nan), with (feedback, 0.0f)},
        {"infinite feedback is 0", with (feedback, inf), with (feedback, 0.0f)},
        {"negative feedback is 0", with (feedback, -0.5f), with (feedback, 0.0f)},
        {"feedback clamps at 1", with (feedback, 7.0f), with (feedback, 1.0f)},
        {"seeds 1 and 1.9 are alike", with (seed, 1.0f), with (seed, 1.9f)},
        {"seeds from 2^24 - 1 on are alike", with (seed, 16777215.0f), with (seed, 1e20f)},
        {"a NaN seed is no seed", with (seed, nan), with (seed, 0.25f)},
    };
    // Runs both inputs of each pair for 20 blocks and expects sample-identical output.
    expectIdenticalOutputs (server, "KelFM", cases, 20);
}

TEST_F (KelFMTest, OtherSeedsStartElsewhere)
{
    // Seeds 9 and 10 go to channels 0 and 1; differing samples show that the seed alone moves the
    // start phases.
    server.start ("KelFM", {330.0f, 1.5f, 2.0f, 0.4f, 9.0f}, 0);
    server.start ("KelFM", {330.0f, 1.5f, 2.0f, 0.4f, 10.0f}, 1);
    const auto out = server.run (5);
    EXPECT_NE (out[0], out[1]);
}

// The first sample after construction has no previous parameters; afterwards the previous
// sample's clamped values are kept for the first high-rate step.
TEST_F (KelFMTest, KeepsTheClampedParametersOfThePreviousSample)
{
    // Out-of-range inputs make the stored values show the clamps: ratio 100 is kept as 32, index
    // -1 as 0 and feedback 3 as 1, while 330 Hz is in range.
    const int32_t node = server.start ("KelFM", {330.0f, 100.0f, -1.0f, 3.0f, 0.0f});
    server.run (1);
    const auto* unit = server.unitAs<KelFM> (node);
    EXPECT_TRUE (unit->havePrev);
    EXPECT_EQ (unit->prevFreq, 330.0);
    EXPECT_EQ (unit->prevRatio, 32.0);
    EXPECT_EQ (unit->prevIndex, 0.0);
    EXPECT_EQ (unit->prevFeedback, 1.0);
    // The same unit pointer is read after reconstruction, which returns the unit to the
    // constructor's state.
    server.reconstruct (node);
    EXPECT_FALSE (unit->havePrev);
}

// A non-finite state outputs 0 for that sample and restarts the unit as constructed:
// decimator cleared, no previous parameters, phases drawn again from the kept seed.
TEST_F (KelFMTest, NonFiniteStateOutputsZeroAndRestartsFromTheSeed)
{
    const std::vector<float> inputs{500.0f, 2.0f, 3.0f, 0.6f, 4.0f};
    const int32_t node = server.start ("KelFM", inputs, 0);
    server.run (3, 1);
    {
        // The server lock keeps the audio thread from running the unit while its phase is
        // overwritten.
        const juce::ScopedLock lock (server.processor.getServerLock());
        server.unitAs<KelFM> (node)->carrierPhase = std::nan ("");
    }
    // A fresh synth with the same seed starts in the same block.
    server.start ("KelFM", inputs, 1);
    const auto out = server.run (4);
    // Node 0 outputs 0 on its first sample and then restarts. From its second sample it matches
    // the fresh synth one sample behind: sample n against sample n - 1.
    EXPECT_EQ (out[0][0], 0.0f);
    for (size_t n = 1; n < out[0].size(); ++n)
        ASSERT_EQ (out[0][n], out[1][n - 1]) << n;
}

TEST_F (KelFMTest, ExtremeInputsNeverMakeANonFiniteSample)
{
    int32_t nodes[4];
    // All four nodes share channel 0 and seed 3; node k then has input k set to each extreme
    // value, so frequency, ratio, index and feedback are each covered.
    for (int k = 0; k < 4; ++k)
        nodes[k] = server.start ("KelFM", {220.0f, 1.5f, 3.0f, 0.5f, 3.0f}, 0);
    for (const float v : {nan, inf, -inf, 1e30f, -1e30f, 0.0f, 24000.0f})
    {
        for (int k = 0; k < 4; ++k)
            server.set (nodes[k], k, v);
        for (const auto& channel : server.run (3))
            ASSERT_TRUE (allFinite (channel)) << v;
    }
    // Everything at its top at once stays within the decimator's largest gain (the sum of
    // its taps' magnitudes, 1.69) of the carrier's full scale.
    const int32_t loud = server.start ("KelFM", {23520.0f, 32.0f, 24.0f, 1.0f, 0.0f}, 1);
    // Channel 1 carries only the loud synth, since the four extreme nodes write channel 0.
    const auto out = server.run (40, 2)[1];
    EXPECT_TRUE (allFinite (out));
    EXPECT_LT (peakOf (out), 1.69);
    server.free (loud);
}
} // namespace kelFMTest
