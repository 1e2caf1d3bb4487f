// KelBody: the mode table, size and variation, the level normalisation, the note
// compensation and its glide, the mix, and the handling of non-finite values and rates.

#include "KelBody.h"
#include "KelEffectTestSupport.h"
#include "KelUnitTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace kelunittest;

namespace kelBodyTest
{
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Indices into the inputs vector, in KelBody's input order; the same numbers serve as the input
// index for server.set.
enum Input
{
    inLeft,
    inRight,
    size,
    variation,
    mix,
    note
};

// Silent signal inputs with size 0, variation 0, note 0 (no compensation) and mix 1. Mix 1 is the
// fully wet setting that MixBlendsTheDrySignal uses as its reference.
std::vector<float> defaults()
{
    return {0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f};
}

// Inverts the coefficient g = tan(π f / sr): f = atan(g) · sr / π. This lets a test read back the
// frequency a filter was tuned to.
double frequencyOf (const KelBodyFilter& f, double sr)
{
    return std::atan (f.g) * sr / M_PI;
}

class KelBodyTest : public ::testing::Test
{
protected:
    UnitServer server;

    // Returns the unit itself, owned by the server, so a test can read its core after the blocks
    // have run.
    KelBody* startAndRun (const std::vector<float>& inputs, int blocks = 1)
    {
        const int32_t node = server.start ("KelBody", inputs);
        server.run (blocks);
        return server.unitAs<KelBody> (node);
    }
};

TEST (KelBodyModes, FixedModesAndTheDrawnRows)
{
    KelBodyCore core;
    KelBody_initModes (core);
    EXPECT_EQ (core.modes[0].freq, 275.0);
    EXPECT_EQ (core.modes[3].gain, -0.85);
    EXPECT_EQ (core.modes[2].detuneSpread, 0.895926833152771);

    struct Row
    {
        int mode;
        double freq, q, gain;
    };
    // Modes 0 to 3 are fixed. The drawn modes start at mode 4, and mode 39 is the last of the 36.
    const Row rows[] = {{4, 624.090, 21.7974, 0.67466}, {39, 7150.064, 9.2459, -0.30526}};
    for (const auto& r : rows)
    {
        EXPECT_NEAR (core.modes[r.mode].freq, r.freq, 5e-4) << r.mode;
        EXPECT_NEAR (core.modes[r.mode].q, r.q, 5e-5) << r.mode;
        EXPECT_NEAR (core.modes[r.mode].gain, r.gain, 5e-6) << r.mode;
    }
    EXPECT_NEAR (core.modes[4].detuneSpread, -0.84513, 5e-6);
    EXPECT_NEAR (core.modes[4].gainSpread, 0.23208, 5e-6);

    // One drawn mode per 36th of the range from 600 Hz to 7.5 kHz, gains alternating in sign.
    for (int i = 0; i < 36; ++i)
    {
        // Each drawn mode i lies in the middle 70% of its slot on a log scale. For i = 0 that is
        // 600·12.5^(0.15/36) ≈ 606 Hz to 600·12.5^(0.85/36) ≈ 637 Hz, which holds mode 4 at
        // 624.09. Modes with odd i have negative gain.
        const auto& m = core.modes[4 + i];
        EXPECT_GE (m.freq, 600.0 * std::pow (12.5, (i + 0.15) / 36.0)) << i;
        EXPECT_LT (m.freq, 600.0 * std::pow (12.5, (i + 0.85) / 36.0)) << i;
        EXPECT_EQ (m.gain < 0.0, i % 2 == 1) << i;
    }
}

TEST_F (KelBodyTest, SizeScalesEveryModeAndModesAtPoint45OfTheRateAreSilent)
{
    struct Case
    {
        float size;
        double rate;
    };
    // Size scales every mode by 2^(-1.8·size): 1 at size 0, about 0.287 at size 1. A mode at or
    // above 0.45 of the rate is switched off, with output gain 0, g 0 and a1 1. Only the 11025
    // case has such modes, since its limit is 4961 Hz; at 16000 the test expects every mode below
    // the 7200 Hz limit.
    const Case cases[] = {{0.0f, 48000.0}, {1.0f, 48000.0}, {0.5f, 44100.0}, {0.0f, 11025.0}, {0.0f, 16000.0}};
    for (const auto& c : cases)
    {
        auto inputs = defaults();
        inputs[size] = c.size;
        const int32_t node = server.start ("KelBody", inputs);
        server.run (1);
        // Rebuilds the unit at the case's rate, so its filters are designed anew for that rate.
        server.reconstructAtRate (node, c.rate);
        const auto* unit = server.unitAs<KelBody> (node);
        const double scale = std::pow (2.0, -1.8 * c.size);
        int off = 0;
        for (int j = 0; j < kKelBodyModes; ++j)
        {
            const double f = unit->core.modes[j].freq * scale;
            const KelBodyFilter& filter = unit->core.channel[0].filters[j];
            if (f >= 0.45 * c.rate)
            {
                ++off;
                EXPECT_EQ (filter.outGain, 0.0) << j;
                EXPECT_EQ (filter.g, 0.0) << j;
                EXPECT_EQ (filter.a1, 1.0) << j;
            }
            else
            {
                EXPECT_NEAR (frequencyOf (filter, c.rate), f, 1e-6 * f) << "size " << c.size << ", mode " << j;
            }
        }
        EXPECT_EQ (off > 0, c.rate < 16000.0) << c.rate;
        server.free (node);
    }
    EXPECT_NEAR (std::pow (2.0, -1.8), 0.287, 5e-4);
}

TEST_F (KelBodyTest, VariationZeroKeepsTheChannelsIdentical)
{
    auto inputs = defaults();
    inputs[inLeft] = inputs[inRight] = 0.3f;
    const int32_t node = server.start ("KelBody", inputs);
    // With variation 0 both channels get the same filters, so equal inputs give equal outputs.
    // Setting variation to 1 then makes them differ.
    const auto same = server.run (20);
    EXPECT_EQ (same[0], same[1]);
    server.set (node, variation, 1.0f);
    const auto varied = server.run (20);
    EXPECT_NE (varied[0], varied[1]);
    const auto* unit = server.unitAs<KelBody> (node);
    for (int j = 0; j < kKelBodyModes; ++j)
    {
        const auto& spec = unit->core.modes[j];
        const auto& right = unit->core.channel[1].filters[j];
        // At variation 1, the right channel's frequency moves by 6% times the mode's detuneSpread
        // and its gain by 40% times gainSpread.
        EXPECT_NEAR (frequencyOf (right, sampleRate), spec.freq * (1.0 + 0.06 * spec.detuneSpread), 1e-6 * spec.freq)
            << j;
        EXPECT_NEAR (right.outGain, spec.gain * right.k * (1.0 + 0.4 * spec.gainSpread), 1e-12) << j;
    }
}

TEST_F (KelBodyTest, NormalisationGivesUnitMeanPowerOverTheBand)
{
    for (const float s : {0.0f, 0.4f, 1.0f})
    {
        auto inputs = defaults();
        inputs[size] = s;
        inputs[variation] = 0.7f;
        const auto* unit = startAndRun (inputs);
        const double scale = std::pow (2.0, -1.8 * s);
        // The band runs from 206.25·scale to 8000·sqrt(scale), capped at 0.45 of the rate; at size
        // 1 that is about 59 Hz to 4287 Hz. The power at 96 log-spaced points per channel,
        // averaged over all 192 and multiplied by normGain squared, must equal 1.
        const double fmin = 206.25 * scale, fmax = std::min (8000.0 * std::sqrt (scale), 0.45 * sampleRate);
        double power = 0.0;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 96; ++i)
                power += KelBody_powerResponse (
                    unit->core, c, 2.0 * M_PI * fmin * std::pow (fmax / fmin, (i + 0.5) / 96.0) / sampleRate);
        EXPECT_NEAR (power / 192.0 * unit->core.normGain * unit->core.normGain, 1.0, 1e-9) << s;
    }
}

TEST_F (KelBodyTest, NoteCompensationStaysWithinNineDecibels)
{
    // Notes start at 30 Hz and rise by a factor of 1.3 up to 21 kHz. The target must stay between
    // about 0.355 and 2.818, and a note above 0.45 of the rate is clamped to that limit.
    for (float hz = 30.0f; hz < 21000.0f; hz *= 1.3f)
    {
        auto inputs = defaults();
        inputs[note] = hz;
        const auto* unit = startAndRun (inputs, 1);
        EXPECT_GE (unit->core.compTarget, std::pow (10.0, -9.0 / 20.0) - 1e-12) << hz;
        EXPECT_LE (unit->core.compTarget, std::pow (10.0, 9.0 / 20.0) + 1e-12) << hz;
        EXPECT_EQ (unit->core.compGain, unit->core.compTarget) << hz; // the first design takes it at once
        EXPECT_EQ (unit->core.note, std::min ((double) hz, 0.45 * sampleRate)) << hz;
    }
}

TEST_F (KelBodyTest, SmallNoteChangesAreIgnoredAndOthersGlide)
{
    auto inputs = defaults();
    inputs[note] = 110.0f;
    const int32_t node = server.start ("KelBody", inputs);
    server.run (1);
    const auto* unit = server.unitAs<KelBody> (node);
    const double target110 = unit->core.compTarget;

    // A change of 0.49% leaves both the note and the target as they were.
    server.set (node, note, 110.0f * 1.0049f);
    server.run (1);
    EXPECT_EQ (unit->core.note, 110.0);
    EXPECT_EQ (unit->core.compTarget, target110);

    server.set (node, note, 330.0f);
    server.run (1);
    EXPECT_EQ (unit->core.note, 330.0);
    ASSERT_NE (unit->core.compTarget, target110);
    // 64 samples of a 20 ms glide: the gain has left the old target but not reached the new.
    const double covered = (unit->core.compGain - target110) / (unit->core.compTarget - target110);
    // The glide is one-pole with coefficient exp(-1/(0.02·sr)) per sample, so 64 samples cover 1 −
    // coefficient^64 of the way from the old target.
    EXPECT_NEAR (covered, 1.0 - std::pow (std::exp (-1.0 / (0.02 * sampleRate)), 64), 1e-9);

    // Note 0 switches compensation off: the target returns to 1, and after 300 blocks the gain is
    // within 1e-6 of it.
    server.set (node, note, 0.0f);
    server.run (300);
    EXPECT_EQ (unit->core.compTarget, 1.0);
    EXPECT_NEAR (unit->core.compGain, 1.0, 1e-6);
}

TEST_F (KelBodyTest, MixBlendsTheDrySignal)
{
    struct Case
    {
        float mix;
        bool dry, wet;
    };
    // Mix 0 passes the input through unchanged, and -2 does the same as 0. NaN and infinity give
    // exactly the fully wet output of the mix-1 run.
    const Case cases[] = {{0.0f, true, false}, {nan, false, true}, {inf, false, true}, {-2.0f, true, false}};
    auto wetInputs = defaults();
    wetInputs[inLeft] = 0.25f;
    wetInputs[inRight] = -0.5f;
    const int32_t wetNode = server.start ("KelBody", wetInputs);
    const auto wet = server.run (8);
    server.free (wetNode);
    for (const auto& c : cases)
    {
        auto inputs = wetInputs;
        inputs[mix] = c.mix;
        const int32_t node = server.start ("KelBody", inputs);
        const auto out = server.run (8);
        server.free (node);
        if (c.wet)
            EXPECT_EQ (out, wet) << c.mix;
        if (c.dry)
            for (size_t n = 0; n < out[0].size(); ++n)
            {
                ASSERT_EQ (out[0][n], 0.25f) << c.mix;
                ASSERT_EQ (out[1][n], -0.5f) << c.mix;
            }
    }
}

// A non-finite sample on one signal input is read as 0 there and leaves the other
// channel playing: the unit plays what it plays with a 0 in its place, on both outputs.
TEST (KelBodySignals, ANonFiniteSampleCountsAsZeroBesideAFiniteChannel)
{
    UnitServer server ({effectDefinition ("KelBody", 6, 2, 2, "bodyOnInput")});
    const auto left = makeSignal (9600, [] (size_t n) { return 0.5 * std::sin (twoPi * 300.0 * (double) n / sampleRate); });
    const auto right = makeSignal (9600, [] (size_t n) { return 0.4 * std::sin (twoPi * 510.0 * (double) n / sampleRate); });
    const std::vector<float> controls{0.0f, 0.0f, 0.4f, 0.6f, 0.8f, 220.0f};
    for (const float bad : {nan, inf, -inf})
        for (const size_t channel : {(size_t) 0, (size_t) 1})
        {
            // Samples 2000 to 2099 of one channel are replaced by the bad value, and by zeros in
            // the reference run. Both outputs must match bit for bit, and the untouched channel
            // must still carry signal after the burst.
            Channels withBad{left, right}, withZero{left, right};
            for (size_t n = 2000; n < 2100; ++n)
            {
                withBad[channel][n] = bad;
                withZero[channel][n] = 0.0f;
            }
            Channels out[2];
            for (int run = 0; run < 2; ++run)
            {
                const int32_t node = server.start ("bodyOnInput", controls);
                out[run] = runWithInput (server, run == 0 ? withBad : withZero, 150);
                server.free (node);
            }
            const std::string what = std::to_string (bad) + " on channel " + std::to_string (channel);
            EXPECT_GT (peakOf (out[1][1 - channel], 2100), 0.05) << what;
            EXPECT_EQ (out[0][0], out[1][0]) << what;
            EXPECT_EQ (out[0][1], out[1][1]) << what;
        }
}

TEST_F (KelBodyTest, NonFiniteDesignInputsCountAsZero)
{
    auto inputs = defaults();
    // NaN size, infinite variation and NaN note are all stored as 0, and note 0 gives the neutral
    // target 1.
    inputs[size] = nan;
    inputs[variation] = inf;
    inputs[note] = nan;
    const auto* unit = startAndRun (inputs);
    EXPECT_EQ (unit->core.size, 0.0);
    EXPECT_EQ (unit->core.variation, 0.0);
    EXPECT_EQ (unit->core.note, 0.0);
    EXPECT_EQ (unit->core.compTarget, 1.0);
}

TEST_F (KelBodyTest, ServerRateOfOneOrLessGivesSilenceAndSaysWhy)
{
    auto inputs = defaults();
    inputs[inLeft] = 0.5f;
    const int32_t node = server.start ("KelBody", inputs);
    server.run (1);
    // At a rate of 1 the unit fails the requirement that the rate be above 1. It outputs zeros on
    // both channels and logs the reason instead of designing its filters.
    server.reconstructAtRate (node, 1.0);
    for (const auto& channel : server.run (2))
        for (const float v : channel)
            ASSERT_EQ (v, 0.0f);
    EXPECT_TRUE (servertest::logContains (server.processor,
                                          "KelBody: the server's sample rate 1 is not above 1; it outputs silence"));
}
} // namespace kelBodyTest
