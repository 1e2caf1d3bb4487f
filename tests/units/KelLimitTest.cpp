// KelLimit on real audio in a booted server: latency and transparency below the ceiling,
// no true peak above the ceiling on hard signals, non-finite input read as 0, the release.

#include "KelLimit.h"
#include "KelEffectTestSupport.h"
#include "KelPeakDetector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kelunittest;

namespace kelLimitTest
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();

    enum Input
    {
        left,
        right,
        ceilingDb,
        release,
        lookAhead
    };

    SynthDefWriter limiter()
    {
        return effectDefinition ("KelLimit", 5, 2, 2, "limiter");
    }

    double linearCeiling (double dB)
    {
        return std::pow (10.0, (dB - 0.05) / 20.0);
    }

    // The largest interpolated peak of a channel, by the limiter's own measure.
    double truePeak (const std::vector<float>& x)
    {
        KelPeakDetector detector;
        detector.clear();
        double peak = 0.0;
        for (const float v : x)
            peak = std::max (peak, detector.next (v));
        for (int k = 0; k < KelPeakDetector::kLength; ++k) // the last samples reach the centre
            peak = std::max (peak, detector.next (0.0f));
        return peak;
    }

    TEST (KelPeakDetector, TablesAndInterSamplePeaks)
    {
        // Reference taps of the long table.
        const double phase1[] = { -0.06662847629, 0.09820148259, -0.1790407867, 0.9001248404,
                                  0.2994939707,   -0.127186658,  0.07961410066, -0.05700693032 };
        for (int k = 28; k <= 35; ++k)
            EXPECT_NEAR (KelPeakDetector::longTable()[0][k], phase1[k - 28], 1e-10) << k;
        EXPECT_NEAR (KelPeakDetector::longTable()[1][31], 0.6360523877, 1e-10);
        EXPECT_NEAR (KelPeakDetector::longTable()[1][32], 0.6360523877, 1e-10);
        for (int p = 0; p < 3; ++p)
        {
            double sum = 0.0;
            for (const double t : KelPeakDetector::longTable()[p])
                sum += t;
            EXPECT_NEAR (sum, 1.0, 1e-14) << p;
        }
        EXPECT_EQ (KelPeakDetector::shortTable()[2][0], KelPeakDetector::shortTable()[0][19]);
        EXPECT_EQ (KelPeakDetector::shortTable()[1][12], KelPeakDetector::shortTable()[1][7]);

        // A sine at a quarter of the rate whose samples fall 45 degrees off its peaks: the
        // samples reach 0.707 of the amplitude, the estimate the amplitude itself.
        KelPeakDetector d;
        d.clear();
        double peak = 0.0;
        for (int n = 0; n < 400; ++n)
        {
            const double p = d.next ((float) std::sin (twoPi * n / 4.0 + twoPi / 8.0));
            if (n >= 200) // past the onset, whose step rings through the interpolation
                peak = std::max (peak, p);
        }
        EXPECT_NEAR (peak, 1.0, 0.005);
    }

    TEST (KelLimit, BelowTheCeilingPassesUnchangedAfterTheLookAhead)
    {
        struct Case
        {
            float lookAhead;
            int latency;
        };
        const Case cases[] = { { 0.003f, 175 }, { 0.01f, 511 }, { 0.0f, 32 }, { -1.0f, 32 } };
        for (const auto& c : cases)
        {
            UnitServer server ({ limiter() });
            server.start ("limiter", { 0.0f, 0.0f, 0.0f, 0.08f, c.lookAhead });
            const auto l = makeSignal (9600, [] (size_t n) { return 0.5 * std::sin (twoPi * 997.0 * n / sampleRate); });
            const auto r = makeSignal (9600, [] (size_t n) { return n % 100 < 50 ? 0.3 : -0.3; });
            const auto out = runWithInput (server, { l, r }, 150);
            for (size_t n = 0; n < out[0].size(); ++n)
            {
                const bool delayed = n >= (size_t) c.latency;
                const size_t from = n - (size_t) c.latency;
                ASSERT_EQ (out[0][n], delayed && from < l.size() ? l[from] : 0.0f) << c.lookAhead << " at " << n;
                ASSERT_EQ (out[1][n], delayed && from < r.size() ? r[from] : 0.0f) << c.lookAhead << " at " << n;
            }
        }
    }

    TEST (KelLimit, NoTruePeakAboveTheCeilingOnHardSignals)
    {
        struct Signal
        {
            const char* name;
            std::function<double (size_t)> f;
        };
        const Signal signals[] = {
            { "full-scale square", [] (size_t n) { return n % 48 < 24 ? 1.0 : -1.0; } },
            { "full-scale saw", [] (size_t n) { return 2.0 * (double) (n % 109) / 109.0 - 1.0; } },
            { "inter-sample peaks", [] (size_t n) { return 1.3 * std::sin (twoPi * n / 4.0 + twoPi / 8.0); } },
            { "DC steps",
              [] (size_t n) {
                  return n < 3000 ? 0.0 : n < 6000 ? 1.0 : n < 9000 ? -1.0 : n < 12000 ? 0.3 : 4.0;
              } },
            { "hot bursts",
              [] (size_t n) { return (n / 1000) % 2 == 0 ? 0.1 * std::sin (0.05 * n) : 8.0 * std::sin (0.7 * n); } },
            { "inf and NaN bursts",
              [] (size_t n)
              {
                  const size_t k = n % 2000;
                  if (k < 20)
                      return (double) inf;
                  if (k >= 500 && k < 540)
                      return (double) nan;
                  if (k >= 900 && k < 905)
                      return (double) -inf;
                  return 1.5 * std::sin (0.3 * n);
              } },
        };
        struct Ceiling
        {
            float input;
            double linear;
        };
        const Ceiling ceilings[] = {
            { 0.0f, 0.99426 }, { -1.0f, linearCeiling (-1.0) },  { -12.0f, linearCeiling (-12.0) }, { nan, 0.88614 },
            { 6.0f, 0.99426 }, { -80.0f, linearCeiling (-60.0) }
        };

        for (const auto& s : signals)
            for (const auto& c : ceilings)
            {
                UnitServer server ({ limiter() });
                server.start ("limiter", { 0.0f, 0.0f, c.input, 0.05f, 0.003f });
                const auto l = makeSignal (15000, s.f);
                const auto r = makeSignal (15000, [&] (size_t n) { return -0.7 * s.f (n + 7); });
                const auto out = runWithInput (server, { l, r }, 250);
                for (const auto& channel : out)
                {
                    ASSERT_TRUE (allFinite (channel)) << s.name;
                    EXPECT_LE (peakOf (channel), c.linear * (1.0 + 1e-6)) << s.name << ", ceiling " << c.input;
                    EXPECT_LE (truePeak (channel), c.linear * (1.0 + 1e-3)) << s.name << ", ceiling " << c.input;
                }
            }
    }

    TEST (KelLimit, NonFiniteInputIsReadAsSilence)
    {
        UnitServer server ({ limiter() });
        server.start ("limiter", { 0.0f, 0.0f, 0.0f, 0.08f, 0.003f });
        const std::vector<float> l (4000, nan), r (4000, -inf);
        const auto out = runWithInput (server, { l, r }, 60);
        for (const auto& channel : out)
            EXPECT_EQ (peakOf (channel), 0.0);
    }

    TEST (KelLimit, GainRecoversWithTheReleaseTime)
    {
        for (const float seconds : { 0.03f, 0.2f })
        {
            UnitServer server ({ limiter() });
            server.start ("limiter", { 0.0f, 0.0f, 0.0f, seconds, 0.003f });
            // A quiet DC level with one full-scale sample: the gain dips, then climbs back.
            const size_t spike = 2000;
            const auto l = makeSignal (48000, [&] (size_t n) { return n == spike ? 1.0 : 0.25; });
            const auto out = runWithInput (server, { l, l }, 750);

            const size_t latency = 175;
            EXPECT_LE (out[0][spike + latency], 0.99426f);
            // The applied gain a(t) = output / 0.25; 1 - a falls by e in one release time once
            // the dip has left the look-ahead window and the averages.
            const size_t k0 = spike + latency + 400;
            const size_t k1 = k0 + (size_t) std::lround (seconds * sampleRate);
            const double g0 = 1.0 - out[0][k0] / 0.25, g1 = 1.0 - out[0][k1] / 0.25;
            ASSERT_GT (g0, 1e-4) << seconds;
            EXPECT_NEAR (g1 / g0, std::exp (-1.0), 0.02) << seconds;
            // The dip starts within the look-ahead before the spike, not earlier.
            EXPECT_EQ (out[0][spike + latency - 200], 0.25f) << seconds;
            EXPECT_LT (out[0][spike + latency - 10], 0.249f) << seconds;
        }
    }

    // Inputs that clamp to the same setting give the same samples from the first one on,
    // also those equal to what the unit cached before its first sample.
    TEST (KelLimit, InputsThatClampAlikeLimitAlike)
    {
        struct Case
        {
            const char* what;
            float ceilingA, releaseA, ceilingB, releaseB;
        };
        const Case cases[] = {
            { "release -1 and -2 both clamp to 1 ms", -6.0f, -1.0f, -6.0f, -2.0f },
            { "ceiling 1e9 and 0 both clamp to 0 dB", 1e9f, 0.08f, 0.0f, 0.08f },
        };
        // A hot saw with a quiet stretch: the gain dips and releases over and over.
        const auto l =
            makeSignal (24000, [] (size_t n) { return (n / 2000) % 2 == 0 ? 3.0 * ((n % 97) / 48.5 - 1.0) : 0.1; });
        for (const auto& c : cases)
        {
            UnitServer server ({ limiter() });
            server.start ("limiter", { 0.0f, 0.0f, c.ceilingA, c.releaseA, 0.003f }, 0);
            server.start ("limiter", { 0.0f, 0.0f, c.ceilingB, c.releaseB, 0.003f }, 2);
            const auto out = runWithInput (server, { l, l }, 375, 4);
            ASSERT_GT (peakOf (out[0]), 0.1) << c.what;
            EXPECT_EQ (out[0], out[2]) << c.what;
            EXPECT_EQ (out[1], out[3]) << c.what;
        }
    }
} // namespace kelLimitTest
