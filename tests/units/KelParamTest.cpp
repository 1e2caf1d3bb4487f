// The per-input reader of the Kel units, driven on a unit header filled in the way the
// server fills it: one wire and one buffer per input.

#include "KelParam.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

namespace kelParamTest
{
constexpr int kBlock = 64;

// A unit header with one input of the given calc rate, its buffer writable by the test.
struct OneInput
{
    explicit OneInput (int calcRate, float first)
    {
        wire.mCalcRate = calcRate;
        wire.mBuffer = buffer.data();
        buffer.fill (first);
        unit.mInput = &wirePointer;
        unit.mInBuf = &bufferPointer;
        unit.mNumInputs = 1;
    }

    void set (float v) { buffer.fill (v); }

    std::array<float, kBlock> buffer{};
    Wire wire{};
    Wire* wirePointer = &wire;
    float* bufferPointer = buffer.data();
    Unit unit{};
};

TEST (KelParam, ControlInputRampsLinearlyFromThePreviousBlockValue)
{
    OneInput input (KelParam::kControlRate, 0.0f);
    KelParam p;
    p.setup (&input.unit, 0);

    input.set (1.0f);
    p.beginBlock (&input.unit, kBlock);
    EXPECT_EQ (p.at (0), 1.0f / 64.0f);
    EXPECT_EQ (p.at (1), 2.0f / 64.0f);
    EXPECT_EQ (p.at (63), 1.0f);
    for (int i = 0; i < kBlock; ++i)
        EXPECT_EQ (p.at (i), 0.0f + (1.0f / 64.0f) * static_cast<float> (i + 1)) << i;

    // The next block starts from 1 and, unchanged, holds it exactly.
    p.beginBlock (&input.unit, kBlock);
    EXPECT_EQ (p.slope, 0.0f);
    EXPECT_EQ (p.at (0), 1.0f);
    EXPECT_EQ (p.at (63), 1.0f);
}

TEST (KelParam, ConstantControlInputReadsExactlyItsValue)
{
    const float value = 0.1f; // not exact in binary: ramp arithmetic would show
    OneInput input (KelParam::kControlRate, value);
    KelParam p;
    p.setup (&input.unit, 0);
    for (int block = 0; block < 3; ++block)
    {
        p.beginBlock (&input.unit, kBlock);
        for (int i = 0; i < kBlock; ++i)
            ASSERT_EQ (p.at (i), value);
    }
}

TEST (KelParam, FirstBlockRampsFromTheValueAtConstruction)
{
    OneInput unchanged (KelParam::kControlRate, 3.0f);
    KelParam a;
    a.setup (&unchanged.unit, 0);
    a.beginBlock (&unchanged.unit, kBlock);
    EXPECT_EQ (a.slope, 0.0f);
    EXPECT_EQ (a.at (0), 3.0f);

    OneInput changed (KelParam::kControlRate, 3.0f);
    KelParam b;
    b.setup (&changed.unit, 0);
    EXPECT_EQ (b.value, 3.0f);
    EXPECT_EQ (b.in, nullptr);
    changed.set (5.0f);
    b.beginBlock (&changed.unit, kBlock);
    EXPECT_EQ (b.start, 3.0f);
    EXPECT_EQ (b.slope, 2.0f / 64.0f);
    EXPECT_EQ (b.at (63), 5.0f);
    EXPECT_EQ (b.value, 5.0f);
}

TEST (KelParam, AudioInputIsReadSampleBySample)
{
    OneInput input (KelParam::kAudioRate, 0.0f);
    for (int i = 0; i < kBlock; ++i)
        input.buffer[i] = static_cast<float> (i) * 0.25f - 3.0f;
    KelParam p;
    p.setup (&input.unit, 0);
    EXPECT_TRUE (p.isAudio);
    p.beginBlock (&input.unit, kBlock);
    for (int i = 0; i < kBlock; ++i)
        EXPECT_EQ (p.at (i), input.buffer[i]);
}

TEST (KelParam, ScalarAndDemandInputsHoldTheirValueAcrossTheBlock)
{
    for (const int rate : {0, 3})
    {
        OneInput input (rate, 2.0f);
        KelParam p;
        p.setup (&input.unit, 0);
        EXPECT_FALSE (p.isAudio);
        EXPECT_FALSE (p.isControl);

        // A held input takes a new value at the block start without ramping to it.
        input.set (7.0f);
        p.beginBlock (&input.unit, kBlock);
        EXPECT_EQ (p.slope, 0.0f);
        for (int i = 0; i < kBlock; ++i)
            EXPECT_EQ (p.at (i), 7.0f) << "rate " << rate << " sample " << i;
    }
}

TEST (KelParam, BlockOfLengthZeroTakesTheValueWithoutRamp)
{
    OneInput input (KelParam::kControlRate, 0.0f);
    KelParam p;
    p.setup (&input.unit, 0);
    input.set (4.0f);
    p.beginBlock (&input.unit, 0);
    EXPECT_EQ (p.value, 4.0f);
    EXPECT_EQ (p.start, 4.0f);
    EXPECT_EQ (p.slope, 0.0f);

    // The value taken by the empty block is where the next block's ramp starts.
    input.set (8.0f);
    p.beginBlock (&input.unit, kBlock);
    EXPECT_EQ (p.start, 4.0f);
    EXPECT_EQ (p.at (63), 8.0f);
}

TEST (KelParam, ControlRateInstanceRampsOverOneSample)
{
    OneInput input (KelParam::kControlRate, 1.0f);
    KelParam p;
    p.setup (&input.unit, 0);
    input.set (3.0f);
    p.beginBlock (&input.unit, 1);
    EXPECT_EQ (p.at (0), 3.0f);
}
} // namespace kelParamTest

namespace kelParamTest
{
TEST (KelParam, ConstantInfiniteControlInputHoldsWithoutRamping)
{
    const float inf = std::numeric_limits<float>::infinity();
    OneInput input (KelParam::kControlRate, inf);
    KelParam p;
    p.setup (&input.unit, 0);
    p.beginBlock (&input.unit, kBlock);
    EXPECT_EQ (p.slope, 0.0f);
    EXPECT_EQ (p.at (0), inf);
    EXPECT_EQ (p.at (63), inf);

    // A NaN still ramps as NaN: it never equals its previous value.
    input.set (std::numeric_limits<float>::quiet_NaN());
    p.beginBlock (&input.unit, kBlock);
    p.beginBlock (&input.unit, kBlock);
    EXPECT_TRUE (std::isnan (p.at (5)));
}
} // namespace kelParamTest
