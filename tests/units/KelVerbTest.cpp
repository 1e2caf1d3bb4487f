// KelVerb on real audio in a booted server: the decay its decay input asks for, the three
// input layouts, the modes, stereo decorrelation, the mix, and the wet-only reset.

#include "KelVerb.h"
#include "KelEffectTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kelunittest;

namespace kelVerbTest
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();

    // The position of each KelVerb input in the input lists below, from left at 0 to mode at 10.
    enum Input
    {
        left,
        right,
        size,
        decay,
        damping,
        mix,
        preDelay,
        depth,
        early,
        lowCut,
        mode
    };

    // A KelVerb definition with numInputs inputs under the given name.
    SynthDefWriter reverb (int numInputs, const std::string& name)
    {
        return effectDefinition ("KelVerb", numInputs, 2, 2, name);
    }

    // A single 1 at position at in silence; at must lie below length.
    std::vector<float> impulse (size_t length, size_t at = 0)
    {
        std::vector<float> x (length, 0.0f);
        x[at] = 1.0f;
        return x;
    }

    // Both channels of one run of a fresh reverb.
    Channels render (int numInputs, const std::vector<float>& inputs, const Channels& signal, int blocks)
    {
        // A fresh server per call, so every render starts from an empty reverb.
        UnitServer server ({ reverb (numInputs, "verb") });
        server.start ("verb", inputs);
        return runWithInput (server, signal, blocks);
    }

    // Normalised correlation over [from, to), between -1 and 1. A silent stretch on either side
    // gives 0 / 0, which is NaN.
    double correlation (const std::vector<float>& a, const std::vector<float>& b, size_t from, size_t to)
    {
        double ab = 0.0, aa = 0.0, bb = 0.0;
        for (size_t n = from; n < to; ++n)
        {
            ab += (double) a[n] * b[n];
            aa += (double) a[n] * a[n];
            bb += (double) b[n] * b[n];
        }
        return ab / std::sqrt (aa * bb);
    }

    TEST (KelVerb, TailDecaysSixtyDecibelsOverTheDecayTime)
    {
        struct Case
        {
            float decay, size;
        };
        const Case cases[] = { { 1.2f, 0.3f }, { 2.0f, 0.7f }, { 4.0f, 1.0f } };
        for (const auto& c : cases)
        {
            // Wet only, no damping, no modulation: the tail's level falls in a straight line.
            const std::vector<float> inputs{ 0, 0, c.size, c.decay, 0.0f, 1.0f, 0.0f, 0.0f };
            // A burst of low and middle frequencies, which the damping filters barely touch.
            const auto noise =
                makeSignal (2400, [] (size_t n)
                            { return 0.3 * (std::sin (n * 0.021) + std::sin (n * 0.05) + std::sin (n * 0.13)); });
            // Example, decay 2.0: 1.4 × 2 × 48000 / 64 = 2100 blocks, which is 2.8 seconds.
            const int blocks = (int) (1.4 * c.decay * sampleRate / blockSize);
            const auto out = render (8, inputs, { noise, noise }, blocks);
            // For decay 2.0 the fit runs from 9600 + 4800 = 14400 to 48000, that is from 0.3 s to
            // 1 s, well after the 2400-sample burst. The expected rate is then -30, with a
            // tolerance of 3, a tenth of the rate.
            const size_t from = (size_t) (0.1 * c.decay * sampleRate) + 4800,
                         to = (size_t) (0.6 * c.decay * sampleRate);
            for (const auto& channel : out)
            {
                EXPECT_NEAR (schroederDecayRate (channel, from, to), -60.0 / c.decay, 6.0 / c.decay) << c.decay;
                EXPECT_TRUE (allFinite (channel));
            }
        }
    }

    TEST (KelVerb, NinthInputIsIgnoredAndTheOptionalInputsDefaultToModeZero)
    {
        const std::vector<float> base{ 0, 0, 0.6f, 1.2f, 0.4f, 0.5f, 0.01f, 0.3f };
        const auto burst = makeSignal (3000, [] (size_t n) { return std::sin (n * 0.05) * (n < 2000 ? 1.0 : 0.0); });
        const Channels signal{ burst, burst };
        // The reference: the same burst through a definition with eight inputs.
        const auto eight = render (8, base, signal, 200);

        struct Case
        {
            int numInputs;
            std::vector<float> extra;
            bool same;
        };
        const Case cases[] = {
            { 9, { 1.0f }, true },               // a ninth input is not read
            { 10, { 0.0f, 0.0f }, true },        // no early level, no low cut
            { 11, { 0.0f, 0.0f, 0.4f }, true },  // mode 0
            { 10, { 1.0f, 0.0f }, false },       // early reflections
            { 11, { 0.0f, 0.0f, 1.0f }, false }, // mode 1
        };
        for (const auto& c : cases)
        {
            auto inputs = base;
            inputs.insert (inputs.end(), c.extra.begin(), c.extra.end());
            UnitServer server ({ reverb (c.numInputs, "verb") });
            const int32_t node = server.start ("verb", inputs);
            const auto out = runWithInput (server, signal, 200);
            // The record counts the inputs the unit reads, as KelVerb_inputsUsed gives it for this
            // wiring.
            EXPECT_EQ (effectUnitOf<KelVerb> (server, node)->numInputsUsed, KelVerb_inputsUsed ((uint32) c.numInputs));
            // Comparing whole channel vectors makes same mean bit-identical samples on both
            // channels.
            EXPECT_EQ (out == eight, c.same) << c.numInputs << " inputs";
        }

        // A lone ninth input falls back to eight, and counts above 11 read only 11.
        EXPECT_EQ (KelVerb_inputsUsed (8), 8);
        EXPECT_EQ (KelVerb_inputsUsed (9), 8);
        EXPECT_EQ (KelVerb_inputsUsed (10), 10);
        EXPECT_EQ (KelVerb_inputsUsed (11), 11);
        EXPECT_EQ (KelVerb_inputsUsed (14), 11);
    }

    TEST (KelVerb, ModeInputRoundsToTheNearestMode)
    {
        struct Case
        {
            float input;
            int mode;
            double earlyLevel, lowCutAmount;
        };
        // Early level input 0.5 and low cut 0.1 in every case.
        const Case cases[] = { { 1.49f, 1, 0.675, 0.1 }, { 1.5f, 2, 0.25, 0.3 }, { -3.0f, 0, 0.5, 0.1 },
                               { 7.0f, 2, 0.25, 0.3 },   { nan, 0, 0.5, 0.1 },   { 0.0f, 0, 0.5, 0.1 } };
        // Rounding takes 1.49 to mode 1 and 1.5 up to mode 2, clamps -3 to 0 and 7 to 2, and reads
        // NaN as mode 0. Each mode makes its own early level and low-cut amount from the same
        // inputs, and mode 0 passes 0.5 and 0.1 through unchanged.
        for (const auto& c : cases)
        {
            UnitServer server ({ reverb (11, "verb") });
            const int32_t node =
                server.start ("verb", { 0, 0, 0.5f, 1.0f, 0.4f, 0.5f, 0.0f, 0.3f, 0.5f, 0.1f, c.input });
            // One block, so the inputs have been read into the record.
            server.run (1);
            const auto* unit = effectUnitOf<KelVerb> (server, node);
            EXPECT_EQ (unit->mode, c.mode) << c.input;
            EXPECT_NEAR (unit->early, c.earlyLevel, 1e-7) << c.input; // inputs are floats
            EXPECT_NEAR (unit->lowCutAmount, c.lowCutAmount, 1e-7) << c.input;
        }
    }

    TEST (KelVerb, ModesSetWhereTheFirstSoundArrives)
    {
        // An impulse, wet only, size 1, no pre-delay, early input 0: mode 1 still plays early
        // reflections (its early level is at least 0.25), the first at 4.7 ms x 0.72; modes 0
        // and 2 are silent until the diffuser and the shortest network line have passed.
        struct Case
        {
            float mode;
            double firstSound; // seconds
        };
        const double shortestLine = 0.15 * 0.5452538663326288;
        const double diffuserPath =
            0.008 * 0.0661315918 + 0.013 * 0.02384033203 + 0.021 * 0.1047622681 + 0.034 * 0.09621582031;
        // Arrival times in seconds, turned into samples at 48 kHz below. For mode 1, 0.0047 × 0.72
        // = 3.384 ms is about 162 samples, and each case allows 6 samples either way.
        const Case cases[] = { { 0.0f, shortestLine + diffuserPath },
                               { 1.0f, 0.0047 * 0.72 },
                               { 2.0f, 0.8 * shortestLine + 0.45 * diffuserPath } };
        for (const auto& c : cases)
        {
            const auto out = render (11, { 0, 0, 1.0f, 2.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, c.mode },
                                     { impulse (1000), impulse (1000) }, 120);
            // The arrival is the first sample of the left channel whose level passes 1e-5.
            const long first = firstAbove (out[0], 1e-5);
            EXPECT_NEAR ((double) first, c.firstSound * sampleRate, 6.0) << "mode " << c.mode;
        }
    }

    TEST (KelVerb, MonoInputGivesDecorrelatedChannels)
    {
        const auto noise = makeSignal (48000, [] (size_t n) { return std::sin (n * 0.731) * std::sin (n * 0.0123); });
        // The same noise goes to both channels. The correlation runs from 9600, 0.2 s in, to
        // 64000, the end of the 1000 blocks.
        const auto out = render (8, { 0, 0, 0.7f, 2.0f, 0.4f, 1.0f, 0.0f, 0.3f }, { noise, noise }, 1000);
        EXPECT_LT (std::abs (correlation (out[0], out[1], 9600, 64000)), 0.3);
        // The energy checks keep a silent output from passing as decorrelated.
        EXPECT_GT (energyOf (out[0], 9600), 1.0);
        EXPECT_GT (energyOf (out[1], 9600), 1.0);
    }

    TEST (KelVerb, MixZeroPassesTheInputExactlyAndNanMixIsFullyWet)
    {
        const auto burst = makeSignal (6000, [] (size_t n) { return 0.8 * std::sin (n * 0.02); });
        const auto other = makeSignal (6000, [] (size_t n) { return -0.3 * std::cos (n * 0.07); });
        // Different signals per channel show that mix 0 neither swaps nor blends the channels,
        // sample for sample.
        const auto dry = render (8, { 0, 0, 0.7f, 2.0f, 0.4f, 0.0f, 0.0f, 0.3f }, { burst, other }, 100);
        for (size_t n = 0; n < burst.size(); ++n)
        {
            ASSERT_EQ (dry[0][n], burst[n]) << n;
            ASSERT_EQ (dry[1][n], other[n]) << n;
        }

        const auto wet = render (8, { 0, 0, 0.7f, 2.0f, 0.4f, 1.0f, 0.0f, 0.3f }, { burst, other }, 100);
        // A NaN mix must play exactly as mix 1 does.
        const auto nanMix = render (8, { 0, 0, 0.7f, 2.0f, 0.4f, nan, 0.0f, 0.3f }, { burst, other }, 100);
        EXPECT_EQ (nanMix, wet);
    }

    TEST (KelVerb, NonFiniteInputSamplesReadAsSilence)
    {
        const auto clean = makeSignal (6000, [] (size_t n) { return n % 700 < 300 ? 0.5 * std::sin (n * 0.1) : 0.0; });
        auto dirty = clean;
        // Starting at 400, every 700 samples, NaN and infinity alternate: 400 gets NaN and 1100
        // infinity. Each lands 400 samples into its 700-sample period, after the 300-sample tone,
        // so the zeroed copy equals the clean signal.
        for (size_t n = 400; n < 6000; n += 700)
            dirty[n] = (n / 700) % 2 == 0 ? nan : inf;
        auto zeroed = dirty;
        for (auto& v : zeroed)
            if (! std::isfinite (v))
                v = 0.0f;
        const std::vector<float> inputs{ 0, 0, 0.7f, 2.0f, 0.4f, 0.5f, 0.0f, 0.3f };
        EXPECT_EQ (render (8, inputs, { dirty, dirty }, 150), render (8, inputs, { zeroed, zeroed }, 150));
    }

    TEST (KelVerb, WetThatOverflowsResetsTheReverbAndTheDryPasses)
    {
        // Samples near the float limit overflow inside the network: those samples carry only
        // the dry share, and the reverb starts again empty.
        std::vector<float> loud (8000, 0.0f);
        // The first block, 64 samples, sits near the float limit; a sine follows up to 4000, then
        // silence.
        for (size_t n = 0; n < 64; ++n)
            loud[n] = 3.0e38f;
        for (size_t n = 64; n < 4000; ++n)
            loud[n] = (float) (0.5 * std::sin (n * 0.05));

        UnitServer server ({ reverb (8, "verb") });
        const int32_t node = server.start ("verb", { 0, 0, 0.5f, 1.0f, 0.4f, 0.5f, 0.0f, 0.3f });
        const auto out = runWithInput (server, { loud, loud }, 300);
        size_t dryOnly = 0;
        for (const auto& channel : out)
        {
            EXPECT_TRUE (allFinite (channel));
            for (size_t n = 0; n < 64; ++n)
                if (channel[n] == 1.5e38f)
                    ++dryOnly;
        }
        EXPECT_GT (dryOnly, 0u);

        // Long after the burst the lines hold ordinary values again.
        const auto* unit = effectUnitOf<KelVerb> (server, node);
        // Every sample of every feedback line, not only the output, must be back in an ordinary
        // range.
        for (const auto& line : unit->feedback)
            for (uint64_t k = 0; k < line.size; ++k)
                ASSERT_LT (std::abs (line.data[k]), 10.0f);
        // From sample 10000, 6000 samples after the sine ends, the left channel must stay below 1.
        EXPECT_LT (peakOf (out[0], 10000), 1.0);
    }
    TEST (KelVerb, NetworkGainsLoseSixtyDecibelsOverTheDecayForEachLineLength)
    {
        struct Case
        {
            float size, decay;
            double mappedSize, seconds;
        };
        // The decay in seconds as the unit reads it: the float input, clamped to 100. A NaN
        // size is the mapped size 0.7 itself.
        const Case cases[] = { { 1.0f, 0.05f, 1.0, (double) 0.05f },
                               { 0.0f, 2.0f, 0.25, 2.0 },
                               { 0.5f, 500.0f, 0.625, 100.0 },
                               { nan, 2.0f, 0.7, 2.0 } };
        // The cases map the size input 0 to 0.25, 0.5 to 0.625 and 1 to 1, a straight line.
        for (const auto& c : cases)
        {
            UnitServer server ({ reverb (8, "verb") });
            const int32_t node = server.start ("verb", { 0, 0, c.size, c.decay, 0.4f, 1.0f, 0.0f, 0.3f });
            server.run (1);
            const auto* unit = effectUnitOf<KelVerb> (server, node);
            // After one block the size has no glide left: target and current value are equal.
            EXPECT_EQ (unit->sizeTarget, c.mappedSize) << c.size;
            EXPECT_EQ (unit->size, c.mappedSize) << c.size;
            for (int i = 0; i < KelVerb::kLines; ++i)
            {
                const double tau = 0.15 * c.mappedSize * std::pow (2.0, -i / 8.0);
                // The ratio is compared to 1, so the tolerance is relative.
                EXPECT_NEAR (unit->lineGain[i] / std::pow (10.0, -3.0 * tau / c.seconds), 1.0, 1e-9)
                    << c.decay << " line " << i;
            }
        }
    }
} // namespace kelVerbTest
