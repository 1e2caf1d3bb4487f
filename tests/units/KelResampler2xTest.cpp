// The half-band 2x resamplers: their taps and delays, stop-band rejection, the
// interpolate-then-decimate round trip, position wraps and state kept in the value.

#include "KelDownsampler2x.h"
#include "KelUnitTestSupport.h"
#include "KelUpsampler2x.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace kelunittest;

namespace kelResampler2xTest
{

template <typename Filter>
double coefficientSum()
{
    double sum = 0.0;
    for (const double c : Filter::kCoefficients)
        sum += c;
    return sum;
}

// |X| at nu cycles per sample (the support's analysis reads frequencies in Hz at its rate).
double magnitudeAtCycles (const std::vector<float>& x, double nu, size_t from, size_t length)
{
    return magnitudeAt (x, nu * sampleRate, from, length);
}

template <typename Up, typename Down>
std::vector<float> roundTrip (const std::vector<float>& x)
{
    Up up;
    Down down;
    up.reset();
    down.reset();
    std::vector<float> y;
    for (const float v : x)
    {
        const auto p = up.process (v);
        y.push_back (down.process (p.first, p.second));
    }
    return y;
}

TEST (KelResampler2x, DirectCurrentGainsAndConstantInterpolation)
{
    EXPECT_NEAR (2.0 * coefficientSum<KelHalfBandLong>() + 0.5, 0.99999415, 5e-9);
    EXPECT_NEAR (2.0 * coefficientSum<KelHalfBandShort>() + 0.5, 1.0000032, 5e-8);

    // Once the window is full: first = 4 sum(c) v, second = v exactly.
    for (const float v : {1.0f, -0.37f, 1000.0f})
    {
        KelUpsampler2x up;
        up.reset();
        KelSamplePair p{};
        for (int n = 0; n < 40; ++n)
            p = up.process (v);
        EXPECT_FLOAT_EQ (p.first, (float) (0.9999883 * v)) << v;
        EXPECT_EQ (p.second, v);
    }
}

// Fed one pair and zeros after, the decimator returns its taps in time order: the
// centre tap from the delay line, the pair taps from the ring.
TEST (KelResampler2x, DecimatorImpulseResponsesAreItsTaps)
{
    KelDownsampler2x down;
    down.reset();
    for (int call = 1; call <= 40; ++call)
        EXPECT_EQ (down.process (0.0f, call == 1 ? 1.0f : 0.0f), call == 17 ? 0.5f : 0.0f) << call;

    down.reset();
    std::vector<float> expected (40, 0.0f);
    for (int k = 0; k < 16; ++k)
    {
        expected[(size_t) (15 - k)] = (float) KelHalfBandLong::kCoefficients[k]; // calls 1 to 16: c15 .. c0
        expected[(size_t) (16 + k)] = (float) KelHalfBandLong::kCoefficients[k]; // calls 17 to 32: c0 .. c15
    }
    for (size_t n = 0; n < expected.size(); ++n)
        EXPECT_EQ (down.process (n == 0 ? 1.0f : 0.0f, 0.0f), expected[n]) << "call " << n + 1;

    KelDownsampler2xShort shortDown;
    shortDown.reset();
    for (int call = 1; call <= 15; ++call)
        EXPECT_EQ (shortDown.process (0.0f, call == 1 ? 1.0f : 0.0f), call == 6 ? 0.5f : 0.0f) << call;
    shortDown.reset();
    const double* d = KelHalfBandShort::kCoefficients;
    const double shortTaps[] = {d[4], d[3], d[2], d[1], d[0], d[0], d[1], d[2], d[3], d[4], 0.0, 0.0};
    for (size_t n = 0; n < std::size (shortTaps); ++n)
        EXPECT_EQ (shortDown.process (n == 0 ? 1.0f : 0.0f, 0.0f), (float) shortTaps[n]) << "call " << n + 1;
}

// The upsampler's second sample is the input delayed by 15 (short: 4); its first sample
// is the interpolation half a sample before that.
TEST (KelResampler2x, UpsamplerImpulseResponseIsTheFilterAtTheHighRate)
{
    KelUpsampler2x up;
    up.reset();
    std::vector<KelSamplePair> out;
    for (int n = 0; n < 40; ++n)
        out.push_back (up.process (n == 0 ? 1.0f : 0.0f));
    for (int n = 0; n < 40; ++n)
    {
        EXPECT_EQ (out[(size_t) n].second, n == 15 ? 1.0f : 0.0f) << n;
        // first of call n stands between the inputs of n - 16 and n - 15 calls ago: tap
        // c_k sits at calls 15 - k and 16 + k.
        float tap = 0.0f;
        for (int k = 0; k < 16; ++k)
            if (n == 15 - k || n == 16 + k)
                tap = (float) (2.0 * KelHalfBandLong::kCoefficients[k]);
        EXPECT_EQ (out[(size_t) n].first, tap) << n;
    }

    KelUpsampler2xShort shortUp;
    shortUp.reset();
    for (int n = 0; n < 12; ++n)
        EXPECT_EQ (shortUp.process (n == 0 ? 1.0f : 0.0f).second, n == 4 ? 1.0f : 0.0f) << n;
}

TEST (KelResampler2x, ImpulseThroughBothComesOutThirtyOneSamplesLater)
{
    struct Case
    {
        const char* what;
        std::vector<float> (*chain) (const std::vector<float>&);
        size_t delay;
        double peak, sum;
    };
    const Case cases[] = {
        {"long", &roundTrip<KelUpsampler2x, KelDownsampler2x>, 31, 0.9657, 0.99998828},
        {"short", &roundTrip<KelUpsampler2xShort, KelDownsampler2xShort>, 9, 0.8987, 1.0000064},
    };
    for (const auto& c : cases)
    {
        std::vector<float> impulse (100, 0.0f);
        impulse[0] = 1.0f;
        const auto y = c.chain (impulse);
        size_t peakAt = 0;
        double sum = 0.0;
        for (size_t n = 0; n < y.size(); ++n)
        {
            sum += y[n];
            if (std::abs (y[n]) > std::abs (y[peakAt]))
                peakAt = n;
        }
        EXPECT_EQ (peakAt, c.delay) << c.what;
        EXPECT_NEAR (y[peakAt], c.peak, 1e-4) << c.what;
        EXPECT_NEAR (sum, c.sum, 1e-6) << c.what;
        // Linear phase: the response is symmetric about its peak.
        for (size_t j = 1; j <= c.delay; ++j)
            EXPECT_NEAR (y[c.delay - j], y[c.delay + j], 1e-7) << c.what << " " << j;
    }
}

// A signal inside the pass band comes back as itself, delayed by 31 samples (short: 9).
TEST (KelResampler2x, InterpolateThenDecimateGivesTheInputBackDelayed)
{
    struct Case
    {
        const char* what;
        std::vector<float> (*chain) (const std::vector<float>&);
        size_t delay;
        double topFrequency; // of the pass band, in cycles per low-rate sample
        double tolerance;
    };
    const Case cases[] = {
        {"long", &roundTrip<KelUpsampler2x, KelDownsampler2x>, 31, 0.38, 3e-5},
        {"short", &roundTrip<KelUpsampler2xShort, KelDownsampler2xShort>, 9, 0.12, 3e-5},
    };
    for (const auto& c : cases)
    {
        std::vector<float> x (4000);
        for (size_t n = 0; n < x.size(); ++n)
        {
            const double t = (double) n;
            x[n] =
                (float) (0.3 * std::sin (twoPi * 0.013 * t) + 0.3 * std::sin (twoPi * 0.5 * c.topFrequency * t + 1.0) +
                         0.3 * std::sin (twoPi * c.topFrequency * t + 2.0));
        }
        const auto y = c.chain (x);
        double worst = 0.0;
        for (size_t n = 200; n < x.size(); ++n)
            worst = std::max (worst, (double) std::abs (y[n] - x[n - c.delay]));
        EXPECT_LT (worst, c.tolerance) << c.what;
    }
}

// Largest output of a decimator fed a slow sweep from bandStart to the high rate's Nyquist
// frequency (cycles per high-rate sample), past the start-up transient.
template <typename Down>
double largestOutputOfASweep (double bandStart)
{
    Down down;
    down.reset();
    const int calls = 200000;
    double phase = 0.0, worst = 0.0;
    for (int n = 0; n < 2 * calls; n += 2)
    {
        float pair[2];
        for (int j = 0; j < 2; ++j)
        {
            pair[j] = (float) std::sin (twoPi * phase);
            phase += bandStart + (0.5 - bandStart) * (double) (n + j) / (2.0 * calls);
            phase -= std::floor (phase);
        }
        const float y = down.process (pair[0], pair[1]);
        if (n > 100)
            worst = std::max (worst, (double) std::abs (y));
    }
    return worst;
}

// What folds down from the stop band stays at least 104 dB (short: 109 dB) below full scale.
TEST (KelResampler2x, DecimatorRejectsASweptSineInTheStopBand)
{
    const double longWorst = largestOutputOfASweep<KelDownsampler2x> (0.3);
    const double shortWorst = largestOutputOfASweep<KelDownsampler2xShort> (0.4);
    RecordProperty ("stopBandDbLong", std::to_string (20.0 * std::log10 (longWorst)));
    RecordProperty ("stopBandDbShort", std::to_string (20.0 * std::log10 (shortWorst)));
    EXPECT_LT (20.0 * std::log10 (longWorst), -104.0) << longWorst;
    EXPECT_LT (20.0 * std::log10 (shortWorst), -109.0) << shortWorst;
}

// A tone below 0.2 of the high rate (short: 0.1) leaves an image at 0.5 - nu that is at
// least 104 dB (short: 109 dB) below the tone.
TEST (KelResampler2x, UpsamplerImagesStayInTheStopBand)
{
    const size_t length = 16384;
    const auto highRateStream = [length] (auto up, double nuLow)
    {
        up.reset();
        std::vector<float> y;
        for (size_t n = 0; n < length / 2 + 64; ++n)
        {
            const auto p = up.process ((float) (0.9 * std::sin (twoPi * nuLow * (double) n)));
            y.push_back (p.first);
            y.push_back (p.second);
        }
        return y;
    };
    for (const double nu : {0.01, 0.05, 0.1, 0.15, 0.2})
    {
        const auto y = highRateStream (KelUpsampler2x{}, 2.0 * nu);
        const double tone = magnitudeAtCycles (y, nu, 128, length - 64);
        const double image = magnitudeAtCycles (y, 0.5 - nu, 128, length - 64);
        EXPECT_NEAR (tone, 0.9, 1e-3) << nu;
        EXPECT_LT (20.0 * std::log10 (image / tone), -104.0) << nu;
    }
    for (const double nu : {0.02, 0.06, 0.1})
    {
        const auto y = highRateStream (KelUpsampler2xShort{}, 2.0 * nu);
        const double tone = magnitudeAtCycles (y, nu, 128, length - 64);
        const double image = magnitudeAtCycles (y, 0.5 - nu, 128, length - 64);
        EXPECT_LT (20.0 * std::log10 (image / tone), -109.0) << "short " << nu;
    }
}

// Every start position gives the same response (the wraps from 31 to 0 and 16 to 0 keep
// the window whole), and positions never leave their ranges.
TEST (KelResampler2x, PositionsWrapWithoutChangingTheResponse)
{
    std::vector<float> reference;
    for (int offset = 0; offset < 34; ++offset)
    {
        KelUpsampler2x up;
        KelDownsampler2x down;
        up.reset();
        down.reset();
        for (int n = 0; n < offset; ++n)
            down.process (up.process (0.0f).first, 0.0f);
        std::vector<float> response;
        for (int n = 0; n < 70; ++n)
        {
            const auto p = up.process (n == 0 ? 1.0f : 0.0f);
            response.push_back (down.process (p.first, p.second));
            ASSERT_GE (up.pos, 0);
            ASSERT_LT (up.pos, 32);
            ASSERT_GE (down.pos, 0);
            ASSERT_LT (down.pos, 32);
            ASSERT_GE (down.delayPos, 0);
            ASSERT_LT (down.delayPos, 17);
        }
        if (offset == 0)
            reference = response;
        else
            ASSERT_EQ (response, reference) << "offset " << offset;
    }

    KelUpsampler2xShort up;
    KelDownsampler2xShort down;
    up.reset();
    down.reset();
    for (int n = 0; n < 25; ++n)
    {
        const auto p = up.process (1.0f);
        down.process (p.first, p.second);
        ASSERT_LT (up.pos, 10);
        ASSERT_LT (down.pos, 10);
        ASSERT_LT (down.delayPos, 6);
    }
}

// The resamplers hold their whole state by value: a stream cut into blocks of any length,
// with the state copied into a fresh object between blocks, gives the same samples.
TEST (KelResampler2x, StateCarriesAcrossBlocksOfAnyLength)
{
    std::vector<float> x (3000);
    for (size_t n = 0; n < x.size(); ++n)
        x[n] = (float) std::sin (0.05 * (double) n * (1.0 + 0.0005 * (double) n));
    const auto whole = roundTrip<KelUpsampler2x, KelDownsampler2x> (x);

    for (const size_t block : {1u, 7u, 64u, 333u})
    {
        KelUpsampler2x up;
        KelDownsampler2x down;
        up.reset();
        down.reset();
        std::vector<float> y;
        for (size_t start = 0; start < x.size(); start += block)
        {
            KelUpsampler2x upNext;
            KelDownsampler2x downNext;
            std::memcpy (&upNext, &up, sizeof (up));
            std::memcpy (&downNext, &down, sizeof (down));
            for (size_t n = start; n < std::min (x.size(), start + block); ++n)
            {
                const auto p = upNext.process (x[n]);
                y.push_back (downNext.process (p.first, p.second));
            }
            up = upNext;
            down = downNext;
        }
        EXPECT_EQ (y, whole) << "blocks of " << block;
    }

    // reset() returns to silence: the same stream again gives the same samples.
    KelUpsampler2x up;
    KelDownsampler2x down;
    up.reset();
    down.reset();
    for (int n = 0; n < 50; ++n)
        down.process (up.process (0.7f).first, 0.3f);
    up.reset();
    down.reset();
    std::vector<float> again;
    for (const float v : x)
    {
        const auto p = up.process (v);
        again.push_back (down.process (p.first, p.second));
    }
    EXPECT_EQ (again, whole);
}
} // namespace kelResampler2xTest
