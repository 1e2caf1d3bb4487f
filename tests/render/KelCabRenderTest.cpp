// KelCab rendered end to end: its impulse response is the cabinet's table at 48 kHz and
// the resampled table at other rates; tilt and width shape it as their one-poles say;
// breakup distorts only a loud signal; non-finite or huge input never reaches the
// WAV file.
#include "KelCabResponses.h"
#include "KelRenderSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

using namespace rendertest;

namespace kelCabRenderTest
{
// KelCab fed @p left and @p right with constant cabinet, tilt and width.
std::vector<KelPatch::Wire> cab (KelPatch& p, KelPatch::Wire left, KelPatch::Wire right, float cabinet, float tilt,
                                 float width)
{
    return p.unit ("KelCab", {left, right, p.constant (cabinet), p.constant (tilt), p.constant (width)}, 2);
}

KelRender impulseResponse (double rate, float cabinet, float tilt, float width, bool bothChannels)
{
    KelPatch p ("cab");
    const auto impulse = p.impulse (0.0f);
    const auto y = cab (p, impulse, bothChannels ? impulse : p.constant (0.0f), cabinet, tilt, width);
    p.play (y[0], y[1]);
    return renderKelDefinition (p.def, rate, 2048);
}

// The one-pole low-pass y += (x - y) c at f.
std::complex<double> onePole (double c, double hz, double rate)
{
    return c / (1.0 - (1.0 - c) * std::polar (1.0, -2.0 * M_PI * hz / rate));
}

double coefficient (double hz, double rate)
{
    return 1.0 - std::exp (-2.0 * M_PI * std::min (0.45 * rate, hz) / rate);
}

TEST (KelCabRender, ImpulseResponseIsTheTableAtItsRateAndResampledElsewhere)
{
    struct Case
    {
        double rate;
        int irLength;
    };
    const Case cases[] = {{48000.0, 128}, {22050.0, 59}, {44100.0, 118}, {96000.0, 256}};
    for (const auto& c : cases)
        for (int cabinet = 0; cabinet < kKelCabCabinets; ++cabinet)
        {
            SCOPED_TRACE (testing::Message() << c.rate << " Hz, cabinet " << cabinet);
            const auto r = impulseResponse (c.rate, (float) cabinet, 0.5f, 0.0f, false);
            ASSERT_TRUE (r.ok) << r.failure;
            const double step = 48000.0 / c.rate;
            for (int j = 0; j < 2048; ++j)
            {
                double expected = 0.0;
                if (j < c.irLength && c.rate == 48000.0)
                    expected = kelCabResponses[cabinet][j];
                else if (j < c.irLength)
                {
                    const double x = j * step;
                    const int n = (int) x;
                    const double a = kelCabResponses[cabinet][n];
                    const double b = n + 1 < kKelCabTaps ? kelCabResponses[cabinet][n + 1] : 0.0;
                    expected = (a + (x - n) * (b - a)) * step;
                }
                ASSERT_EQ (r.channels[0][(size_t) j], (float) expected) << "tap " << j;
                ASSERT_EQ (r.channels[1][(size_t) j], 0.0f) << "tap " << j;
            }
        }
}

TEST (KelCabRender, TiltShiftsTheBalanceAroundItsCorner)
{
    // y + o (y - low(y)): the response with tilt t over the neutral one is 1 + o (1 - L(f)).
    constexpr double rate = 48000.0;
    const auto neutral = impulseResponse (rate, 0.0f, 0.5f, 0.0f, false);
    ASSERT_TRUE (neutral.ok) << neutral.failure;
    for (const float tilt : {0.0f, 1.0f, 0.8f})
    {
        const auto tilted = impulseResponse (rate, 0.0f, tilt, 0.0f, false);
        ASSERT_TRUE (tilted.ok) << tilted.failure;
        const double o = 1.1 * (tilt - 0.5);
        for (const double hz : {150.0, 1000.0, 2400.0, 6000.0, 12000.0})
        {
            const auto ratio = spectrumAt (tilted.channels[0], hz, rate) / spectrumAt (neutral.channels[0], hz, rate);
            const auto expected = 1.0 + o * (1.0 - onePole (coefficient (2400.0, rate), hz, rate));
            EXPECT_NEAR (20.0 * std::log10 (std::abs (ratio)), 20.0 * std::log10 (std::abs (expected)), 0.01)
                << "tilt " << tilt << " at " << hz << " Hz";
        }
    }
}

TEST (KelCabRender, WidthAddsTheMidsHighBandToTheSide)
{
    // A mono impulse: side / mid = 0.35 w (1 - L(f)) with the 3000 Hz one-pole L.
    constexpr double rate = 48000.0;
    const auto narrow = impulseResponse (rate, 1.0f, 0.5f, 0.0f, true);
    ASSERT_TRUE (narrow.ok) << narrow.failure;
    EXPECT_EQ (narrow.channels[0], narrow.channels[1]);
    for (const float width : {1.0f, 0.4f})
    {
        const auto wide = impulseResponse (rate, 1.0f, 0.5f, width, true);
        ASSERT_TRUE (wide.ok) << wide.failure;
        std::vector<float> side (2048), mid (2048);
        for (size_t n = 0; n < 2048; ++n)
        {
            side[n] = 0.5f * (wide.channels[0][n] - wide.channels[1][n]);
            mid[n] = 0.5f * (wide.channels[0][n] + wide.channels[1][n]);
        }
        for (const double hz : {300.0, 3000.0, 9000.0})
        {
            const double measured = std::abs (spectrumAt (side, hz, rate) / spectrumAt (mid, hz, rate));
            const double expected = 0.35 * width * std::abs (1.0 - onePole (coefficient (3000.0, rate), hz, rate));
            EXPECT_NEAR (measured, expected, 0.002) << "width " << width << " at " << hz << " Hz";
        }
    }
}

TEST (KelCabRender, BreakupDistortsOnlyALoudSignal)
{
    // A 2650 Hz sine through cabinet 2 (its +4 dB peak): quiet, the envelope stays below
    // 0.35 and the output is the cabinet's sine alone; loud, the breakup adds harmonics.
    constexpr double rate = 48000.0, hz = 2650.0;
    for (const float amplitude : {0.1f, 0.8f})
    {
        KelPatch p ("cab");
        const auto x = p.multiply (p.sine ((float) hz), p.constant (amplitude));
        const auto y = cab (p, x, x, 2.0f, 0.5f, 0.0f);
        p.play (y[0], y[1]);
        const auto r = renderKelDefinition (p.def, rate, 24000);
        ASSERT_TRUE (r.ok) << r.failure;
        // 0.3 s from 0.2 s on: a whole number of cycles of 50 Hz steps.
        const double fundamental = amplitudeAt (r.channels[0], hz, rate, 4800, 14400);
        const double second = amplitudeAt (r.channels[0], 2.0 * hz, rate, 4800, 14400);
        const double third = amplitudeAt (r.channels[0], 3.0 * hz, rate, 4800, 14400);
        if (amplitude < 0.5f)
        {
            EXPECT_NEAR (20.0 * std::log10 (fundamental / amplitude), 4.0, 0.1);
            EXPECT_LT (second, 1e-5 * fundamental);
            EXPECT_LT (third, 1e-5 * fundamental);
        }
        else
        {
            EXPECT_GT (second, 1e-2 * fundamental);
            EXPECT_GT (third, 1e-2 * fundamental);
            EXPECT_LT (20.0 * std::log10 (fundamental / amplitude), 4.0 - 1.0); // saturated
        }
    }
}

TEST (KelCabRender, NonFiniteOrHugeInputNeverReachesTheFile)
{
    for (const bool huge : {false, true})
    {
        SCOPED_TRACE (huge ? "huge" : "non-finite");
        KelPatch p ("hostile");
        const auto bad = p.log (p.sine (300.0f));
        // At the cabinet's peak, tilted up and widened, 3e38 goes past the float range
        // before the breakup folds it back.
        const auto loud = p.multiply (p.sine (2650.0f), p.constant (3e38f));
        const auto y =
            huge ? p.unit ("KelCab", {loud, p.constant (0.0f), p.constant (2.0f), p.constant (1.0f), p.constant (1.0f)},
                           2)
                 : p.unit ("KelCab", {bad, bad, bad, bad, bad}, 2);
        p.play (y[0], y[1]);
        const auto r = renderKelDefinition (p.def, 48000.0, 9600);
        ASSERT_TRUE (r.ok) << r.failure; // includes: no non-finite sample was replaced
        double peak = 0.0;
        for (size_t n = 200; n < r.channels[0].size(); ++n)
            peak = std::max (peak, (double) std::abs (r.channels[0][n]));
        EXPECT_GT (peak, 0.01); // not silenced
    }
}
} // namespace kelCabRenderTest
