// KelCab: the four built-in responses against what characterises each cabinet, the
// input rules, the resampled responses and the handling of non-finite values.

#include "KelCab.h"
#include "KelCabResponseDesigner.h"
#include "KelUnitTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kelunittest;

namespace kelCabTest
{
// Float NaN and infinity, fed as control values to check how each input rule treats non-finite
// numbers.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Input indices in the order the unit's inputs are passed to server.start and server.set: the two
// signal inputs first, then cabinet, tilt and width.
enum Input
{
    inLeft,
    inRight,
    cabinet,
    tiltInput,
    width
};

// What each cabinet must show, as given for the built-in responses.
struct Telling
{
    // The first eight taps of the response, each checked to within 1e-12.
    double head[8];
    // Index of the tap of largest magnitude over all taps; the strict comparison below keeps the
    // earliest of equal magnitudes.
    int peakTap;
    // Sum of all taps, the response's gain at 0 Hz, checked to within 5e-5.
    double sum;
    double magnitudeDb[8]; // at 100, 200, 1k, 2k, 3k, 5k, 8k, 15k Hz
    // peakDb and peakHz come from a 1 Hz sweep from 10 Hz to just under 24 kHz; peakHzRounding is
    // the tolerance on peakHz: 50 Hz for the first two cabinets, 5 Hz for the last two.
    double peakDb, peakHz, peakHzRounding;
};

// One row per cabinet, indexed like kelCabResponses.
const Telling telling[kKelCabCabinets] = {
    {{0.045797294441, 0.13776529583, 0.218324700928, 0.243747809264, 0.206666855089, 0.129409096497, 0.0438786913796,
      -0.0239742149059},
     3,
     -0.0695,
     {-5.3, -1.1, -1.3, 1.4, 2.0, -2.8, -15.8, -37.6},
     2.5,
     2600.0,
     50.0},
    {{0.0193897607363, 0.0671077541972, 0.124842006965, 0.167434847308, 0.17904173013, 0.158351920737, 0.115403541444,
      0.0649796223306},
     4,
     -0.1657,
     {-6.1, -2.1, -0.5, 1.5, -2.5, -6.4, -23.4, -47.0},
     1.6,
     2100.0,
     50.0},
    {{0.0202345582314, 0.0689780595967, 0.126250103445, 0.168455730828, 0.183389646181, 0.168599759324, 0.128913684965,
      0.0742256834295},
     4,
     -0.2728,
     {-5.0, -1.3, -2.0, 1.6, 3.2, -9.7, -25.3, -45.6},
     4.0,
     2650.0,
     5.0},
    {{0.0185445659875, 0.0595702633668, 0.106805081263, 0.144208595982, 0.162087292444, 0.158526059719, 0.137182221606,
      0.10500619441},
     4,
     0.2731,
     {-3.6, 0.3, 0.2, -0.7, -4.2, -11.8, -26.7, -46.6},
     1.7,
     1250.0,
     5.0},
};
// Pairs index by index with Telling::magnitudeDb.
constexpr double tellingHz[8] = {100, 200, 1000, 2000, 3000, 5000, 8000, 15000};

using KelCabTest = UnitServerTest;

TEST (KelCabResponses, EachCabinetShowsItsTellingValues)
{
    for (int c = 0; c < kKelCabCabinets; ++c)
    {
        SCOPED_TRACE (testing::Message() << "cabinet " << c);
        const double* h = kelCabResponses[c];
        const Telling& t = telling[c];
        for (int n = 0; n < 8; ++n)
            EXPECT_NEAR (h[n], t.head[n], 1e-12) << "tap " << n;

        int peakTap = 0;
        double sum = 0.0;
        for (int n = 0; n < kKelCabTaps; ++n)
        {
            sum += h[n];
            if (std::abs (h[n]) > std::abs (h[peakTap]))
                peakTap = n;
        }
        EXPECT_EQ (peakTap, t.peakTap);
        EXPECT_LE (peakTap, 4); // the peak within the first five taps
        EXPECT_NEAR (sum, t.sum, 0.00005);

        // Swings negative within the first dozen taps.
        int firstNegative = 0;
        // If no tap is negative the scan stops at kKelCabTaps and the check below fails.
        while (firstNegative < kKelCabTaps && h[firstNegative] >= 0.0)
            ++firstNegative;
        EXPECT_LT (firstNegative, 12);

        // Decays smoothly to between 1e-5 and 3e-5 at tap 127: over the last 16 taps the
        // magnitude falls at every tap, without a change of sign.
        EXPECT_GE (std::abs (h[127]), 1e-5);
        EXPECT_LE (std::abs (h[127]), 3e-5);
        // n + 1 runs to the last tap, so each adjacent pair from tap 112 to the end is compared.
        for (int n = 112; n < kKelCabTaps - 1; ++n)
        {
            EXPECT_LT (std::abs (h[n + 1]), std::abs (h[n])) << "tap " << n + 1;
            // A positive product means both taps share a sign and neither is zero.
            EXPECT_GT (h[n + 1] * h[n], 0.0) << "tap " << n + 1;
        }

        for (int i = 0; i < 8; ++i)
            EXPECT_NEAR (KelCab_magnitudeDb (h, tellingHz[i]), t.magnitudeDb[i], 0.05) << tellingHz[i] << " Hz";

        double peakDb = -1e9, peakHz = 0.0;
        // About 24000 evaluations per cabinet; the strict comparison keeps the lowest frequency of
        // a tied maximum.
        for (double f = 10.0; f < 24000.0; f += 1.0)
            if (const double db = KelCab_magnitudeDb (h, f); db > peakDb)
            {
                peakDb = db;
                peakHz = f;
            }
        EXPECT_NEAR (peakDb, t.peakDb, 0.05);
        EXPECT_NEAR (peakHz, t.peakHz, t.peakHzRounding);
    }
}

TEST (KelCabInputs, CabinetAndTiltRules)
{
    // KelCab_cabinet rounds to the nearest cabinet and clamps to 0..3: 2.5 gives 3, 1.49 gives 1,
    // 0.5 gives 1, 2.4 gives 2, 7 gives 3; NaN and minus infinity give 0, plus infinity gives 3.
    const std::pair<float, int> cabinets[] = {{2.5f, 3}, {1.49f, 1}, {-1.0f, 0}, {7.0f, 3}, {nan, 0},
                                              {inf, 3},  {-inf, 0},  {0.5f, 1},  {2.4f, 2}};
    for (const auto& [v, c] : cabinets)
        EXPECT_EQ (KelCab_cabinet (v), c) << v;
    // Tilt maps 0..1 linearly onto -0.55..0.55 and clamps outside it, so 0.75 gives 0.275; any
    // non-finite value, infinity included, gives the centre 0 rather than an end.
    const std::pair<float, double> tilts[] = {{0.0f, -0.55}, {1.0f, 0.55}, {0.5f, 0.0}, {-3.0f, -0.55},
                                              {9.0f, 0.55},  {nan, 0.0},   {inf, 0.0},  {0.75f, 0.275}};
    for (const auto& [v, o] : tilts)
        EXPECT_NEAR (KelCab_tilt (v), o, 1e-12) << v;
}

TEST_F (KelCabTest, ResponsesAreResampledForTheRate)
{
    struct Case
    {
        double rate;
        int irLength, nativeRate;
    };
    // Rates of 1 or less and 48 kHz keep the 128 native taps; 44100 gives 118 (128 x 0.91875 =
    // 117.6) and 22050 gives 59; 96 kHz doubles to 256; 192 kHz and 384 kHz both stop at 512.
    const Case cases[] = {{48000.0, 128, 1}, {0.0, 128, 1},      {1.0, 128, 1},      {44100.0, 118, 0},
                          {96000.0, 256, 0}, {192000.0, 512, 0}, {384000.0, 512, 0}, {22050.0, 59, 0}};
    // One node is reconstructed at each rate in turn, so unit stays valid across the cases.
    const int32_t node = server.start ("KelCab", {0.0f, 0.0f, 0.0f, 0.5f, 0.0f});
    server.run (1);
    auto* unit = server.unitAs<KelCab> (node);
    for (const auto& c : cases)
    {
        server.reconstructAtRate (node, c.rate);
        EXPECT_EQ (unit->irLength, c.irLength) << c.rate;
        EXPECT_EQ (unit->nativeRate, c.nativeRate) << c.rate;
        // The stored rate is the requested one above 1, otherwise 48 kHz.
        EXPECT_EQ (unit->sampleRate, c.rate > 1.0 ? c.rate : 48000.0) << c.rate;
        if (c.nativeRate == 1)
            continue;
        // Native taps per resampled tap: at 96 kHz step is 0.5, so tap 3 reads position 1.5.
        const double step = 48000.0 / c.rate;
        for (int cab = 0; cab < kKelCabCabinets; ++cab)
            for (int j = 0; j < unit->irLength; ++j)
            {
                const double x = j * step;
                const int n = (int) x;
                const double a = n < 128 ? kelCabResponses[cab][n] : 0.0;
                const double b = n + 1 < 128 ? kelCabResponses[cab][n + 1] : 0.0;
                // Each tap is the linear interpolation of the native taps at x, with taps past 127
                // read as zero, scaled by step: at 96 kHz tap 3 is the midpoint of native taps 1
                // and 2 times 0.5.
                ASSERT_NEAR (unit->ir[cab][j], (a + (x - n) * (b - a)) * step, 1e-15) << c.rate << ", tap " << j;
            }
        // At 384 kHz step is 0.125, so tap 511 sits at x = 63.875: 0.125 of tap 63 plus 0.875 of
        // tap 64, times 0.125.
        if (c.rate == 384000.0)
            EXPECT_NEAR (unit->ir[0][511], (kelCabResponses[0][63] * 0.125 + kelCabResponses[0][64] * 0.875) * 0.125,
                         1e-15);
    }
    // Puts the node back at 48 kHz.
    server.reconstructAtRate (node, 48000.0);
}

TEST_F (KelCabTest, WidthZeroLeavesTheMidFilterAloneAndNonFiniteWidthIsOneHalf)
{
    // A steady stereo signal: width 0 passes both convolved channels, width NaN equals 0.5.
    const int32_t plain = server.start ("KelCab", {0.2f, -0.1f, 1.0f, 0.5f, 0.0f});
    const auto atZero = server.run (6);
    EXPECT_EQ (server.unitAs<KelCab> (plain)->widthLow, 0.0);
    EXPECT_NE (atZero[0], atZero[1]);

    const int32_t half = server.start ("KelCab", {0.2f, -0.1f, 1.0f, 0.5f, 0.5f}, 2);
    const int32_t notFinite = server.start ("KelCab", {0.2f, -0.1f, 1.0f, 0.5f, nan}, 4);
    const auto out = server.run (6, 6);
    // The NaN-width node plays exactly what the width 0.5 node plays, channel for channel.
    EXPECT_EQ (out[2], out[4]);
    EXPECT_EQ (out[3], out[5]);
    EXPECT_NE (server.unitAs<KelCab> (half)->widthLow, 0.0);
    EXPECT_EQ (server.unitAs<KelCab> (notFinite)->widthLow, server.unitAs<KelCab> (half)->widthLow);
}

TEST_F (KelCabTest, NonFiniteInputReadsAsZeroWithoutAReset)
{
    // After a steady signal the input turns NaN (the control ramps to NaN, so the whole
    // block reads NaN): the history takes zeros, while what was heard before rings on
    // through the taps; a reset would silence it at once.
    const int32_t node = server.start ("KelCab", {0.5f, 0.25f, 2.0f, 0.3f, 0.7f});
    server.run (3);
    // Both channels turn non-finite at once, the left NaN and the right minus infinity.
    server.set (node, inLeft, nan);
    server.set (node, inRight, -inf);
    const auto out = server.run (1);
    const auto* unit = server.unitAs<KelCab> (node);
    EXPECT_TRUE (allFinite (out[0]) && allFinite (out[1]));
    // Output stays non-zero because earlier input still sits in the history under the taps.
    EXPECT_NE (out[0][0], 0.0f);
    EXPECT_NE (out[1][10], 0.0f);
    EXPECT_GT (unit->envelope, 0.0);
    for (int k = 0; k < 64; ++k)
    {
        // The 64 slots from pos onward hold the zeros the non-finite block wrote, one per sample.
        const int slot = (unit->pos + k) % unit->irLength;
        ASSERT_EQ (unit->historyL[slot], 0.0) << k;
        ASSERT_EQ (unit->historyR[slot], 0.0) << k;
    }
    // The next slot still holds the steady left input 0.5, so the history was not cleared.
    EXPECT_EQ (unit->historyL[(unit->pos + 64) % unit->irLength], 0.5);
}
} // namespace kelCabTest
