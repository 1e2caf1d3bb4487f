// KelWave: level choice, table reading, seeding, unison and stereo width, and the reset.

#include "KelWave.h"
#include "KelUnitTestSupport.h"
#include "KelWaveTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kelunittest;

namespace kelWaveTest
{
// Non-finite values fed to the inputs; the tests expect each to be replaced by a finite value.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Input indices in the order server.start takes its values and server.set takes an index.
enum Input
{
    frequency,
    bank,
    position,
    warp,
    unison,
    width,
    seed
};

using KelWaveTest = UnitServerTest;

// The Catmull-Rom read of one table at phase q, written as the design states it.
double catmullRom (const std::int16_t* t, double q)
{
    // z counts table samples, k is the sample at or before the phase and r the fraction past it; q
    // must not be negative, since a negative k would make % return negative indices.
    const double z = 256.0 * q;
    const int k = (int) std::floor (z);
    const double r = z - k;
    // (k + 255) % 256 is k − 1 wrapped, so at k = 0 the left neighbour is sample 255; k reaching
    // 256 at q = 1 wraps to sample 0.
    const double y0 = t[(k + 255) % 256], y1 = t[k % 256], y2 = t[(k + 1) % 256], y3 = t[(k + 2) % 256];
    // The cubic in r is Catmull-Rom in Horner form, passing through y1 at r = 0 and y2 at r = 1;
    // dividing by 32767 maps full-scale samples to ±1.
    return (y1 + r * (0.5 * (y2 - y0) +
                      r * ((y0 - 2.5 * y1 + 2 * y2 - 0.5 * y3) + r * (0.5 * (y3 - y0) + 1.5 * (y1 - y2))))) /
           32767.0;
}

TEST (KelWaveLevels, ChoiceFollowsTheHarmonicsThatFitBelowTheLimit)
{
    struct Case
    {
        double readFrequency;
        int rich, dull;
        double dullWeight;
    };
    // u = 0.42·sampleRate / F is how many harmonics fit below 0.42 of the sample rate; u = 201.6
    // at 100 Hz implies 48 kHz, so u127 ≈ 158.7 Hz and u63 = 320 Hz.
    const double u127 = 0.42 * sampleRate / 127.0, u63 = 0.42 * sampleRate / 63.0;
    const Case cases[] = {
        {100.0, 0, 0, 0.0},             // u = 201.6
        {u127, 0, 0, 0.0},              // u = 127 exactly: still level 0 alone
        {u63, 0, 1, 1.0},               // u = 63: level 1 takes the full weight
        {0.5, 0, 0, 0.0},               // F <= 1
        {0.42 * sampleRate, 7, 7, 0.0}, // u = 1
        {30000.0, 7, 7, 0.0},           // u < 1
    };
    for (const auto& c : cases)
    {
        const auto l = KelWave_chooseLevels (c.readFrequency, sampleRate);
        EXPECT_EQ (l.rich, c.rich) << c.readFrequency;
        EXPECT_EQ (l.dull, c.dull) << c.readFrequency;
        EXPECT_NEAR (l.dullWeight, c.dullWeight, 1e-12) << c.readFrequency;
    }

    // Between two levels the duller one's weight rises with the frequency.
    const double u = 45.0, f = 0.42 * sampleRate / u;
    const auto between = KelWave_chooseLevels (f, sampleRate);
    EXPECT_EQ (between.rich, 1);
    EXPECT_EQ (between.dull, 2);
    // At u = 45 the weight is log2(1.4)/log2(63/31) ≈ 0.485/1.023 ≈ 0.47, reaching 1 as u falls to
    // 31.
    EXPECT_NEAR (between.dullWeight, std::log2 (63.0 / u) / std::log2 (63.0 / 31.0), 1e-12);

    // Warp at full depth expands the read frequency by 3.907: duller levels come earlier.
    const auto plain = KelWave_chooseLevels (150.0, sampleRate);
    const auto warped = KelWave_chooseLevels (3.907 * 150.0, sampleRate);
    EXPECT_EQ (plain.dull, 0);
    EXPECT_EQ (warped.rich, 1);
    EXPECT_EQ (warped.dull, 2);
}

TEST_F (KelWaveTest, SeedingTableAndStartPhases)
{
    for (const auto& c : seedingTable())
    {
        const int32_t node = server.start ("KelWave", {220.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.7f, c.input});
        server.run (1);
        const auto* unit = server.unitAs<KelWave> (node);
        EXPECT_EQ (unit->seed, c.seed) << c.input;

        // Voice phase and drift phase alternate; seed 1 leaves voice 0 at phase 0 undrawn.
        KelNoise g{c.seed};
        for (int j = 0; j < KelWave::kVoices; ++j)
        {
            const double phase = (j == 0 && c.seed == 1) ? 0.0 : g.drawUnipolar();
            const double drift = g.drawUnipolar();
            if (j > 0)
                EXPECT_EQ (unit->phase[j], phase) << c.input << " voice " << j;
            EXPECT_NEAR (unit->drift[j].phasor[1], std::sin (twoPi * drift), 1e-12) << c.input << " voice " << j;
        }
        server.free (node);
    }
}

TEST_F (KelWaveTest, ConstructorWritesZeroOnBothOutputs)
{
    const int32_t node = server.start ("KelWave", {300.0f, 1.0f, 0.4f, 0.2f, 0.5f, 0.7f, 5.0f});
    server.run (2);
    auto* unit = server.unitAs<KelWave> (node);
    ASSERT_NE (unit->mOutBuf[0][0], 0.0f);
    // Running the constructor again on a unit that has played two blocks must clear both outputs
    // and the sample count and set the drift rotations afresh.
    server.reconstruct (node);
    EXPECT_EQ (unit->mOutBuf[0][0], 0.0f);
    EXPECT_EQ (unit->mOutBuf[1][0], 0.0f);
    EXPECT_EQ (unit->sampleCount, 0u);
    // Voice 2's drift turns by 0.27 cycles per second, expressed as a per-sample rotation.
    EXPECT_DOUBLE_EQ (unit->drift[2].rotation[1], std::sin (twoPi * 0.27 / sampleRate));
}

TEST_F (KelWaveTest, SingleVoiceReadsTheTableOfItsPosition)
{
    struct Case
    {
        float bank, position;
        int wave;
    };
    const Case cases[] = {
        {0.0f, 0.0f, 0}, {0.0f, 1.0f, 7}, {2.0f, 0.0f, 16}, {3.0f, 1.0f, 31}, {1.0f, 3.0f / 7.0f, 11}};
    // At 100 Hz u = 201.6, above 127, so only level 0 is read.
    const double f = 100.0; // well below the first band limit: level 0
    for (const auto& c : cases)
    {
        // Unison 0 leaves one voice and seed 1 starts it at phase 0, so the reference phase starts
        // at 0 too.
        const int32_t node = server.start ("KelWave", {(float) f, c.bank, c.position, 0.0f, 0.0f, 0.7f, 1.0f});
        const auto out = server.run (10);
        double phase = 0.0;
        for (size_t n = 0; n < out[0].size(); ++n)
        {
            const double expected = catmullRom (kelWaveTables.samples[c.wave][0], phase);
            ASSERT_NEAR (out[0][n], expected, 1e-6) << "wave " << c.wave << ", sample " << n;
            // A single voice is centred: both outputs carry identical samples.
            ASSERT_EQ (out[0][n], out[1][n]);
            phase += f / sampleRate;
            if (phase >= 1.0)
                phase -= 1.0;
        }
        server.free (node);
    }
}

TEST_F (KelWaveTest, SineWavePlaysItsFundamentalAtTheTableLevel)
{
    server.start ("KelWave", {220.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.7f, 1.0f});
    const auto out = server.run (750, 1)[0];
    EXPECT_NEAR (dominantFrequency (out, 180.0, 260.0, 0.1), 220.0, 0.15);
    // The output peak equals the level-0 sine table's, 26754/32767 ≈ 0.8165, so the read adds no
    // gain.
    EXPECT_NEAR (peakOf (out), 26754.0 / 32767.0, 1e-3);
}

TEST_F (KelWaveTest, EquivalentInputsGiveIdenticalSamples)
{
    struct Case
    {
        const char* what;
        std::vector<float> a, b;
    };
    const std::vector<float> base{330.0f, 1.0f, 0.5f, 0.3f, 0.4f, 0.7f, 9.0f};
    // Copies the base inputs with one replaced, so each pair differs in a single input.
    const auto with = [&base] (int input, float value)
    {
        auto v = base;
        v[(size_t) input] = value;
        return v;
    };
    const Case cases[] = {
        {"NaN frequency plays 440 Hz", with (frequency, nan), with (frequency, 440.0f)},
        {"infinite frequency plays 440 Hz", with (frequency, inf), with (frequency, 440.0f)},
        {"negative frequency stands", with (frequency, -50.0f), with (frequency, 0.0f)},
        {"bank rounds to the nearest", with (bank, 1.4f), with (bank, 1.0f)},
        {"bank rounds up from one half", with (bank, 1.5f), with (bank, 2.0f)},
        {"bank NaN is bank 0", with (bank, nan), with (bank, 0.0f)},
        {"bank infinity clamps to 3", with (bank, inf), with (bank, 3.0f)},
        {"bank below 0 clamps to 0", with (bank, -inf), with (bank, 0.0f)},
        {"position above 1 is 1", with (position, 4.0f), with (position, 1.0f)},
        {"position NaN is 0", with (position, nan), with (position, 0.0f)},
        {"position infinite is 0", with (position, inf), with (position, 0.0f)},
        {"warp beyond 1 is 1", with (warp, 3.0f), with (warp, 1.0f)},
        {"warp NaN is 0", with (warp, nan), with (warp, 0.0f)},
        {"unison NaN is off", with (unison, nan), with (unison, 0.0f)},
        {"unison above 1 is 1", with (unison, 2.0f), with (unison, 1.0f)},
        {"width above 1 is 1", with (width, 8.0f), with (width, 1.0f)},
        {"seed NaN is seed 1", with (seed, nan), with (seed, 1.0f)},
        {"seeds between 0 and 1 are alike", with (seed, 0.25f), with (seed, 0.75f)},
        {"equal seeds", base, base},
    };
    for (const auto& c : cases)
    {
        // Both synths play in the same run on outputs 0–1 and 2–3, so their samples are compared
        // exactly rather than within a tolerance.
        const int32_t a = server.start ("KelWave", c.a, 0);
        const int32_t b = server.start ("KelWave", c.b, 2);
        const auto out = server.run (30, 4);
        ASSERT_EQ (out[0], out[2]) << c.what;
        ASSERT_EQ (out[1], out[3]) << c.what;
        server.free (a);
        server.free (b);
    }
}

TEST_F (KelWaveTest, OtherSeedsGiveOtherUnisonPhases)
{
    server.start ("KelWave", {330.0f, 1.0f, 0.5f, 0.0f, 1.0f, 0.7f, 9.0f}, 0);
    server.start ("KelWave", {330.0f, 1.0f, 0.5f, 0.0f, 1.0f, 0.7f, 10.0f}, 2);
    const auto out = server.run (30, 4);
    EXPECT_NE (out[0], out[2]);
}

TEST_F (KelWaveTest, UnisonJustOnContinuesTheSingleVoice)
{
    server.start ("KelWave", {330.0f, 0.0f, 0.3f, 0.0f, 0.0f, 0.7f, 1.0f}, 0);
    // Unison 2e-6 turns the side voices on at negligible level; staying within 1e-4 of the single
    // voice shows voice 0 is not restarted.
    server.start ("KelWave", {330.0f, 0.0f, 0.3f, 0.0f, 2e-6f, 0.7f, 1.0f}, 2);
    const auto out = server.run (30, 4);
    for (size_t n = 0; n < out[0].size(); ++n)
    {
        ASSERT_NEAR (out[2][n], out[0][n], 1e-4) << n;
        ASSERT_NEAR (out[3][n], out[0][n], 1e-4) << n;
    }
}

TEST_F (KelWaveTest, WidthSpreadsTheUnisonVoicesAcrossTheOutputs)
{
    server.start ("KelWave", {220.0f, 0.0f, 0.45f, 0.0f, 1.0f, 0.0f, 4.0f}, 0);
    server.start ("KelWave", {220.0f, 0.0f, 0.45f, 0.0f, 1.0f, 1.0f, 4.0f}, 2);
    const auto out = server.run (300, 4);

    double centreDifference = 0.0, wideDifference = 0.0;
    for (size_t n = 0; n < out[0].size(); ++n)
    {
        centreDifference = std::max (centreDifference, (double) std::abs (out[0][n] - out[1][n]));
        // A full width must put more than a tenth of the left channel's energy into the left-right
        // difference, while the 0.3 bound keeps both sides about equally loud.
        wideDifference += (out[2][n] - out[3][n]) * (out[2][n] - out[3][n]);
    }
    EXPECT_LT (centreDifference, 1e-6); // width 0: every voice in the centre
    EXPECT_GT (wideDifference, 0.1 * energyOf (out[2]));
    EXPECT_NEAR (energyOf (out[2]) / energyOf (out[3]), 1.0, 0.3);
}

TEST_F (KelWaveTest, WithoutUnisonTheSideVoicesAndDriftsStandStill)
{
    const int32_t node = server.start ("KelWave", {220.0f, 0.0f, 0.45f, 0.0f, 0.0f, 0.7f, 4.0f});
    server.run (1);
    auto* unit = server.unitAs<KelWave> (node);
    const double phase3 = unit->phase[3], drift3 = unit->drift[3].phasor[1];
    server.run (7);
    EXPECT_EQ (unit->phase[3], phase3);
    EXPECT_EQ (unit->drift[3].phasor[1], drift3);
    // The sample count still advances by every block while the side voices are held.
    EXPECT_EQ (unit->sampleCount, 8u * blockSize);

    // A width that is not finite pans as 0.7 once unison is on.
    server.set (node, unison, 1.0f);
    server.set (node, width, nan);
    server.run (2);
    // A NaN width is read as 0.7, the width the other tests pass.
    EXPECT_EQ (unit->panWidth, 0.7);
    EXPECT_NE (unit->phase[3], phase3);
}

TEST_F (KelWaveTest, NonFiniteSumOutputsZeroAndDrawsTheStartStateAgain)
{
    const std::vector<float> inputs{220.0f, 2.0f, 0.45f, 0.5f, 1.0f, 0.7f, 6.0f};
    const int32_t node = server.start ("KelWave", inputs, 0);
    server.run (5, 2);
    {
        // The server lock keeps the audio thread from running the unit while its phase is
        // overwritten.
        const juce::ScopedLock lock (server.processor.getServerLock());
        server.unitAs<KelWave> (node)->phase[1] = std::nan ("");
    }
    // A fresh synth with the same seed starts in the same block.
    server.start ("KelWave", inputs, 2);
    // One more block, in which the damaged unit meets its non-finite sum.
    const auto out = server.run (1, 4);

    EXPECT_EQ (out[0][0], 0.0f);
    EXPECT_EQ (out[1][0], 0.0f);
    for (size_t n = 1; n < out[0].size(); ++n)
    {
        // The reset unit writes zero for that sample and then plays the fresh synth's samples one
        // sample late, so its start state was drawn from the same seed again.
        ASSERT_EQ (out[0][n], out[2][n - 1]) << n;
        ASSERT_EQ (out[1][n], out[3][n - 1]) << n;
    }
}

TEST_F (KelWaveTest, ExtremeInputsNeverMakeANonFiniteSample)
{
    int32_t nodes[6];
    // Node k gets input k set to each value in turn, covering every input except seed; each value
    // stays for three blocks before the next replaces it.
    for (int k = 0; k < 6; ++k)
        nodes[k] = server.start ("KelWave", {220.0f, 1.0f, 0.5f, 0.3f, 0.5f, 0.7f, 3.0f}, 0);
    for (const float v : {nan, inf, -inf, 1e30f, -1e30f, 0.0f})
    {
        for (int k = 0; k < 6; ++k)
            server.set (nodes[k], k, v);
        for (const auto& channel : server.run (3))
            ASSERT_TRUE (allFinite (channel)) << v;
    }
}
} // namespace kelWaveTest
