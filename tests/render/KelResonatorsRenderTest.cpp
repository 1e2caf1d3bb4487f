// KelModal and KelBody rendered end to end: the spectrum of an impulse response has its
// peaks at the modes' frequencies at 44.1, 48 and 96 kHz, and modes the rate cannot hold
// are silent; non-finite or overflowing input never reaches the WAV file.
#include "KelBody.h"
#include "KelModal.h"
#include "KelRenderSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace rendertest;

namespace kelResonatorsRenderTest
{
constexpr double rates[] = {44100.0, 48000.0, 96000.0};

// A free bar (material 0) at 1100 Hz struck at 0.3, no damping or spread: its modes lie at
// 1100 times the bar's ratios, 20.5 kHz among them (on at 48 kHz, off at 44.1 kHz, where the
// limit is 0.44 x 44100 = 19404 Hz).
TEST (KelModalRender, ImpulseResponsePeaksAtTheBarsModesBelowTheLimit)
{
    constexpr double fundamental = 1100.0;
    KelModalCore tables;
    KelModal_initTables (tables);

    for (const double rate : rates)
    {
        SCOPED_TRACE (rate);
        KelPatch p ("modal");
        const auto strike = p.impulse (0.0f);
        const auto y = p.unit ("KelModal",
                               {strike, strike, p.constant ((float) fundamental), p.constant (0.0f), p.constant (1.0f),
                                p.constant (0.0f), p.constant (0.3f), p.constant (0.0f), p.constant (0.0f)},
                               2);
        p.play (y[0], y[1]);
        const auto r = renderKelDefinition (p.def, rate, (int) (rate / 2));
        ASSERT_TRUE (r.ok) << r.failure;
        const auto& out = r.channels[0];
        EXPECT_EQ (r.channels[0], r.channels[1]); // no spread: both banks alike

        const double reference = windowedMagnitude (out, fundamental, rate);
        int on = 0, off = 0;
        for (int i = 0; i < kKelModalModes; ++i)
        {
            const double f = fundamental * tables.ratio[0][i];
            if (f >= 0.5 * rate)
                break;
            if (f < 0.44 * rate)
            {
                ++on;
                EXPECT_NEAR (peakFrequency (out, 0.98 * f, 1.02 * f, rate), f, 0.001 * f + 1.0) << "mode " << i;
                EXPECT_GT (windowedMagnitude (out, f, rate), 1e-3 * reference) << "mode " << i;
            }
            else
            {
                ++off;
                EXPECT_LT (windowedMagnitude (out, f, rate), 1e-5 * reference) << "mode " << i << " at " << f;
            }
        }
        EXPECT_EQ (on, rate == 44100.0 ? 5 : (rate == 48000.0 ? 6 : 9));
        EXPECT_GE (off, rate == 96000.0 ? 1 : 0);
    }
}

// The body at size 0 and at size 1 (every frequency times 2^-1.8): its four fixed low
// modes and the drawn ones up to the 17th show as peaks of the impulse response. Higher up
// the modes' bandwidths (Q falling from 22 towards 9) exceed their spacing of 7 % and
// neighbouring peaks merge.
TEST (KelBodyRender, ImpulseResponsePeaksAtTheBodysModes)
{
    KelBodyCore specs;
    KelBody_initModes (specs);
    const int checked[] = {0, 1, 2, 3, 4, 8, 12, 16, 20};

    for (const double rate : rates)
        for (const float size : {0.0f, 1.0f})
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, size " << size);
            KelPatch p ("body");
            const auto strike = p.impulse (0.0f);
            const auto y = p.unit (
                "KelBody", {strike, strike, p.constant (size), p.constant (0.0f), p.constant (1.0f), p.constant (0.0f)},
                2);
            p.play (y[0], y[1]);
            const auto r = renderKelDefinition (p.def, rate, (int) (rate / 4));
            ASSERT_TRUE (r.ok) << r.failure;
            EXPECT_EQ (r.channels[0], r.channels[1]); // no variation: both channels alike

            const double scale = std::pow (2.0, -1.8 * size);
            for (const int j : checked)
            {
                const double f = specs.modes[j].freq * scale;
                const double halfBand = f / specs.modes[j].q; // the peak lies within its own bandwidth
                EXPECT_NEAR (peakFrequency (r.channels[0], f - halfBand, f + halfBand, rate), f, 0.25 * halfBand)
                    << "mode " << j << " at " << f;
            }
        }
}

TEST (KelResonatorsRender, NonFiniteOrOverflowingInputNeverReachesTheFile)
{
    // The logarithm of a sine is NaN for half of each cycle and -inf at its zeros; a sine at
    // the fundamental times 3e38 rings beyond the float range, which resets the unit.
    struct Case
    {
        const char* unit;
        bool overflow;
    };
    const Case cases[] = {{"KelModal", false}, {"KelModal", true}, {"KelBody", false}, {"KelBody", true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.unit << (c.overflow ? ", overflow" : ", non-finite"));
        KelPatch p ("hostile");
        const auto bad = p.log (p.sine (300.0f));
        const auto loud = p.multiply (p.sine (220.0f), p.constant (3e38f));
        const bool modal = std::string (c.unit) == "KelModal";
        std::vector<KelPatch::Wire> inputs (modal ? 9 : 6, bad);
        if (c.overflow)
        {
            inputs =
                modal ? std::vector<KelPatch::Wire>{loud,
                                                    loud,
                                                    p.constant (220.0f),
                                                    p.constant (0.0f),
                                                    p.constant (5.0f),
                                                    p.constant (0.0f),
                                                    p.constant (0.25f),
                                                    p.constant (0.0f),
                                                    p.constant (0.0f)}
                      : std::vector<KelPatch::Wire>{
                            loud, loud, p.constant (0.0f), p.constant (0.0f), p.constant (1.0f), p.constant (220.0f)};
        }
        const auto y = p.unit (c.unit, inputs, 2);
        p.play (y[0], y[1]);
        const auto r = renderKelDefinition (p.def, 48000.0, 9600);
        ASSERT_TRUE (r.ok) << r.failure; // includes: no non-finite sample was replaced
        if (c.overflow && modal)
        {
            size_t zeros = 0;
            for (size_t n = 100; n < r.channels[0].size(); ++n)
                zeros += r.channels[0][n] == 0.0f;
            EXPECT_GT (zeros, 0u);
        }
    }
}
} // namespace kelResonatorsRenderTest
