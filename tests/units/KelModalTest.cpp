// KelModal: the material tables, the blend, which modes are on, when the banks are
// redesigned, the strike position, the bandwidth rules, the normalisation and the
// handling of non-finite values.

#include "KelModal.h"
#include "KelUnitTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kelunittest;

namespace kelModalTest
{
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// These are the positions of KelModal's nine inputs; defaults() and every server.set use this
// order.
enum Input
{
    exciteLeft,
    exciteRight,
    freq,
    material,
    decay,
    damping,
    position,
    stiffness,
    spread
};

// All nine inputs in Input order, with both excitations at 0 so the synth starts silent. Tests
// copy this and change single entries.
std::vector<float> defaults()
{
    return {0.0f, 0.0f, 220.0f, 0.25f, 1.0f, 0.35f, 0.25f, 0.0f, 0.5f};
}

// g and k of a mode, recovered from its coefficients: a2 = g a1, 1 / a1 = 1 + g (g + k).
struct Recovered
{
    double g, k;
};

// The ratio a2 / a1 gives g, and substituting into 1 / a1 = 1 + g (g + k) gives k = (1 / a1 - 1 -
// g²) / g. Callers skip modes that are off, where a2 is 0 and g would be 0.
Recovered recover (const KelModalMode& m)
{
    const double g = m.a2 / m.a1;
    return {g, (1.0 / m.a1 - 1.0 - g * g) / g};
}

// The frequency of a mode that is on, from g = tan(pi f / SR).
double frequencyOf (const KelModalMode& m, double sr)
{
    // Inverts g = tan(pi f / SR) as f = atan(g) SR / pi; for example, g = 1 gives SR / 4.
    return std::atan (recover (m).g) * sr / M_PI;
}

bool isOff (const KelModalMode& m)
{
    // A mode counts as off only when all four values match, including a zero gain.
    return m.a1 == 1.0 && m.a2 == 0.0 && m.a3 == 0.0 && m.gain == 0.0;
}

class KelModalTest : public ::testing::Test
{
protected:
    UnitServer server;

    // Starts the synth, runs it, records the node and returns the unit so tests can read its core
    // directly.
    KelModal* startAndRun (const std::vector<float>& inputs, int blocks = 1)
    {
        const int32_t node = server.start ("KelModal", inputs);
        server.run (blocks);
        nodes.push_back (node);
        return server.unitAs<KelModal> (node);
    }

    std::vector<int32_t> nodes;
};

TEST (KelModalTables, DrawnEntriesFollowTheFixedSeed)
{
    KelModalCore core;
    KelModal_initTables (core);
    // Spread entries are unipolar draws mapped to [-1, 1) by 2u - 1, so the fixed seed makes them
    // exact.
    EXPECT_NEAR (core.spreadTable[0], 2.0 * 0.3637092113494873 - 1.0, 1e-15);
    EXPECT_NEAR (core.spreadTable[1], 2.0 * 0.29882150888442993 - 1.0, 1e-15);
    EXPECT_NEAR (core.ratio[0][31], 136.2018, 5e-5);
    EXPECT_NEAR (core.ratio[4][31], 23.8057, 5e-5);

    // The heads are literal, the drawn entries lie in the bands of their formulas.
    EXPECT_EQ (core.ratio[0][7], 31.8);
    EXPECT_EQ (core.ratio[1][15], 5.131);
    EXPECT_EQ (core.ratio[4][0], 0.5);
    // From mode 8 on, material 0 entries lie within 6% of the step 4.2 (i - 7) added to 31.8. At i
    // = 8 that gives [35.748, 36.252).
    for (int i = 8; i < kKelModalModes; ++i)
    {
        EXPECT_GE (core.ratio[0][i], 0.94 * 4.2 * (i - 7) + 31.8) << i;
        EXPECT_LT (core.ratio[0][i], 1.06 * 4.2 * (i - 7) + 31.8) << i;
    }
    // From mode 12 on, material 2 entries lie within 4% of 10.4 × 1.11^(i - 11). At i = 12 that is
    // 11.544, giving [11.082, 12.006).
    for (int i = 12; i < kKelModalModes; ++i)
    {
        EXPECT_GE (core.ratio[2][i], 0.96 * 10.4 * std::pow (1.11, i - 11)) << i;
        EXPECT_LT (core.ratio[2][i], 1.04 * 10.4 * std::pow (1.11, i - 11)) << i;
    }
    for (const double s : core.spreadTable)
    {
        EXPECT_GE (s, -1.0);
        EXPECT_LT (s, 1.0);
    }
}

TEST (KelModalTables, MaterialBlendsNeighbouringTablesGeometrically)
{
    KelModalCore core;
    KelModal_initTables (core);
    for (int i = 0; i < kKelModalModes; ++i)
    {
        // Material 0.25 t lands exactly on table t; halfway between two tables, 0.125 gives the
        // geometric mean of their ratios.
        for (int t = 0; t < kKelModalMaterials; ++t)
            EXPECT_EQ (KelModal_blendedRatio (core, 0.25 * t, i), core.ratio[t][i]) << "table " << t << ", mode " << i;
        EXPECT_NEAR (KelModal_blendedRatio (core, 0.125, i), std::sqrt (core.ratio[0][i] * core.ratio[1][i]),
                     1e-12 * core.ratio[0][i])
            << i;
    }
}

TEST_F (KelModalTest, ModesAreOnFromTwentyHertzToBelowPoint44OfTheRate)
{
    struct Case
    {
        float freq, material, spread;
    };
    const Case cases[] = {{8000.0f, 0.25f, 0.0f},
                          {8000.0f, 0.0f, 0.0f},
                          {3000.0f, 0.0f, 1.0f},
                          {25.0f, 1.0f, 0.5f},
                          {220.0f, 0.6f, 1.0f}};
    for (const auto& c : cases)
    {
        auto inputs = defaults();
        inputs[freq] = c.freq;
        inputs[material] = c.material;
        inputs[spread] = c.spread;
        const auto* unit = startAndRun (inputs);
        const auto& core = unit->core;
        int onLeft = 0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < kKelModalModes; ++i)
            {
                // Only the right bank is detuned, by 1 + 0.014 spread × spreadTable[i].
                const double det = ch == 0 ? 1.0 : 1.0 + 0.014 * c.spread * core.spreadTable[i];
                const double f = c.freq * KelModal_blendedRatio (core, c.material, i) * det;
                const KelModalMode& m = core.channel[ch].modes[i];
                // The upper limit is 0.44 of the rate, which is 21120 Hz at 48 kHz, as the comment
                // below assumes.
                const bool on = f >= 20.0 && f < 0.44 * sampleRate;
                EXPECT_EQ (!isOff (m), on) << c.freq << " Hz, material " << c.material << ", mode " << i;
                if (on)
                    EXPECT_NEAR (frequencyOf (m, sampleRate), f, 1e-6 * f) << c.freq << ", mode " << i;
                onLeft += ch == 0 && on;
            }
        if (c.freq == 8000.0f && c.material == 0.0f)
            EXPECT_EQ (onLeft, 1); // the second mode, at 22048 Hz, is already above 21120 Hz
        if (c.freq == 25.0f)
            EXPECT_TRUE (isOff (core.channel[0].modes[0])); // the bell's hum at 12.5 Hz
    }
}

// The comparison is absolute: 0.00003 on 220 and 0.00009 on 0.25 both stay below 0.0001, while
// decay's 0.0002 passes it.
TEST_F (KelModalTest, BanksAreRedesignedOnlyWhenAnInputMovesByAtLeastATenThousandth)
{
    auto inputs = defaults();
    const int32_t node = server.start ("KelModal", inputs);
    server.run (1);
    const auto* unit = server.unitAs<KelModal> (node);

    server.set (node, freq, 220.00003f); // the next float above 220
    server.run (1);
    // No redesign took place, so the stored frequency is still the old 220.
    EXPECT_EQ (unit->core.freq, 220.0);

    server.set (node, material, 0.25f + 0.00009f);
    server.run (1);
    EXPECT_EQ (unit->core.material, 0.25);

    server.set (node, decay, 1.0002f);
    server.run (1);
    EXPECT_EQ (unit->core.decay, (double) 1.0002f);
    EXPECT_EQ (unit->core.material, (double) (0.25f + 0.00009f)); // all seven are stored
    EXPECT_EQ (unit->core.freq, (double) 220.00003f);
}

TEST_F (KelModalTest, ConstructionDesignsForTheGivenInputs)
{
    auto inputs = defaults();
    inputs[freq] = 500.0f;
    inputs[stiffness] = nan; // counts as its default
    inputs[damping] = 7.0f;  // clamped to 1
    const auto* unit = startAndRun (inputs, 1);
    EXPECT_EQ (unit->core.freq, 500.0);
    EXPECT_EQ (unit->core.stiffness, 0.0);
    EXPECT_EQ (unit->core.damping, 1.0);
    // Mode 0 sits at 500 Hz, so the bank was designed at construction, and the first ratio of
    // material 0.25 is 1.
    EXPECT_NEAR (frequencyOf (unit->core.channel[0].modes[0], sampleRate), 500.0, 1e-6);
}

TEST_F (KelModalTest, SpreadDetunesOnlyTheRightBank)
{
    auto inputs = defaults();
    inputs[spread] = 0.0f;
    const auto* flat = startAndRun (inputs);
    inputs[spread] = 1.0f;
    const auto* spreadOut = startAndRun (inputs);
    for (int i = 0; i < kKelModalModes; ++i)
    {
        const auto& l0 = flat->core.channel[0].modes[i];
        const auto& r0 = flat->core.channel[1].modes[i];
        // With spread 0, the two banks agree in every coefficient and gain.
        EXPECT_TRUE (l0.a1 == r0.a1 && l0.a2 == r0.a2 && l0.a3 == r0.a3 && l0.gain == r0.gain) << i;
        const auto& l1 = spreadOut->core.channel[0].modes[i];
        // Spread leaves the left bank's filter coefficients unchanged; gains are left out of this
        // comparison.
        EXPECT_TRUE (l0.a1 == l1.a1 && l0.a2 == l1.a2 && l0.a3 == l1.a3) << i;
        const double f = frequencyOf (spreadOut->core.channel[1].modes[i], sampleRate);
        // The right-to-left frequency ratio must be exactly the detune factor of each mode.
        EXPECT_NEAR (f / frequencyOf (l1, sampleRate), 1.0 + 0.014 * spreadOut->core.spreadTable[i], 1e-9) << i;
    }
}

TEST_F (KelModalTest, BandwidthFollowsTheDampedDecayWithItsLimits)
{
    // Each case: mode i's bandwidth k f against the rule, for a few settings.
    struct Case
    {
        float freq, material, decay, damping, stiffness;
    };
    const Case cases[] = {
        {220.0f, 0.0f, 1.0f, 0.35f, 0.0f},  // ln(1000) / (pi Td)
        {220.0f, 0.0f, 20.0f, 0.0f, 0.0f},  // below 0.15 Hz: 0.15 Hz, then Q above 1200
        {100.0f, 0.0f, 0.015f, 1.0f, 0.0f}, // Td below 5 ms: 439.76 Hz, capped at 0.35 f
        {300.0f, 0.5f, 2.0f, 1.0f, 1.0f},   // damping by the stiffened ratio
        {40.0f, 1.0f, 0.015f, 0.0f, 0.0f},  // Q below 1.5: k = 2/3
    };
    for (const auto& c : cases)
    {
        auto inputs = defaults();
        inputs[freq] = c.freq;
        inputs[material] = c.material;
        inputs[decay] = c.decay;
        inputs[damping] = c.damping;
        inputs[stiffness] = c.stiffness;
        const auto* unit = startAndRun (inputs);
        const auto& core = unit->core;
        for (int i = 0; i < kKelModalModes; ++i)
        {
            const KelModalMode& m = core.channel[0].modes[i];
            if (isOff (m))
                continue;
            double ratio = KelModal_blendedRatio (core, c.material, i);
            // Stiffness stretches mode i's ratio by sqrt(1 + 0.035 stiffness i²), so mode 0 is
            // never stretched.
            if (c.stiffness > 0.0f)
                ratio *= std::sqrt (1.0 + 0.035 * c.stiffness * i * i);
            const double f = c.freq * ratio;
            // The damped decay divides decay by 1 + 4 damping (ratio - 0.5)^0.9. Ratios below 0.5
            // count as 0.5, so Td never exceeds decay.
            const double td = c.decay / (1.0 + 4.0 * c.damping * std::pow (std::max (ratio - 0.5, 0.0), 0.9));
            // Below 5 ms a fixed bandwidth is used; otherwise it is ln(1000) / (pi Td), so Td = 1
            // s gives about 2.199 Hz.
            double bw = td < 0.005 ? 439.76135932765663 : std::log (1000.0) / (M_PI * td);
            // The bandwidth is floored at 0.15 Hz and capped at 0.35 f.
            bw = bw < 0.15 ? 0.15 : std::min (bw, 0.35 * f);
            const double q = f / bw;
            // k = 1 / Q with Q held to [1.5, 1200], so k stays in [1/1200, 2/3]; for example, 220
            // Hz at 2.2 Hz gives Q = 100 and k = 0.01.
            const double k = q < 1.5 ? 2.0 / 3.0 : (q > 1200.0 ? 1.0 / 1200.0 : 1.0 / q);
            EXPECT_NEAR (recover (m).k, k, 1e-7 * k) << c.freq << " Hz, decay " << c.decay << ", mode " << i;
        }
    }
}

TEST_F (KelModalTest, StrikePositionAndNormalisationSetTheModeGains)
{
    // gain_i / sqrt(k_i / g_i) is amp_i times the channel's norm; each bank is normalised
    // over its own modes that are on, to a root sum of squares of 0.95.
    struct Case
    {
        float position, freq, spread;
    };
    const Case cases[] = {{0.5f, 220.0f, 0.5f}, {0.25f, 220.0f, 0.5f}, {0.02f, 700.0f, 1.0f}, {0.3f, 2500.0f, 1.0f}};
    for (const auto& c : cases)
    {
        auto inputs = defaults();
        inputs[position] = c.position;
        inputs[freq] = c.freq;
        inputs[spread] = c.spread;
        const auto* unit = startAndRun (inputs);
        for (int ch = 0; ch < 2; ++ch)
        {
            double sumSquares = 0.0, norm = 0.0;
            for (int i = 0; i < kKelModalModes; ++i)
            {
                const KelModalMode& m = unit->core.channel[ch].modes[i];
                if (isOff (m))
                    continue;
                const auto r = recover (m);
                // This is the strike amplitude, negated on odd modes. At position 0.5, mode 1 has
                // sin(pi) = 0, leaving -0.15 / 1.22, which is checked below.
                const double amp = (0.85 * std::abs (std::sin ((i + 1) * M_PI * c.position)) + 0.15) /
                                   (1.0 + 0.22 * i) * (i % 2 == 1 ? -1.0 : 1.0);
                // Removes the sqrt(k / g) factor, with both k and g floored at 0.0001 as the unit
                // does.
                const double scaled = m.gain / std::sqrt (std::max (r.k, 0.0001) / std::max (r.g, 0.0001));
                // The first mode that is on sets the bank's norm, and every later mode must give
                // the same ratio.
                if (norm == 0.0)
                    norm = scaled / amp;
                EXPECT_NEAR (scaled / amp, norm, 1e-7 * norm) << c.position << ", channel " << ch << ", mode " << i;
                sumSquares += scaled * scaled;
            }
            EXPECT_NEAR (std::sqrt (sumSquares), 0.95, 1e-9) << c.position << ", channel " << ch;
        }
        if (c.position == 0.5f)
        {
            const auto& modes = unit->core.channel[0].modes;
            const double s0 = modes[0].gain / std::sqrt (recover (modes[0]).k / recover (modes[0]).g);
            const double s1 = modes[1].gain / std::sqrt (recover (modes[1]).k / recover (modes[1]).g);
            EXPECT_NEAR (s1 / s0, -0.15 / 1.22, 1e-9);
        }
    }
}

TEST_F (KelModalTest, GainsCompensateTheRate)
{
    const int32_t node = server.start ("KelModal", defaults());
    server.run (1);
    auto* unit = server.unitAs<KelModal> (node);
    const double at48 = unit->core.channel[0].modes[0].gain;
    const auto r48 = recover (unit->core.channel[0].modes[0]);
    for (const double rate : {96000.0, 44100.0, 0.0})
    {
        server.reconstructAtRate (node, rate);
        // A rate of 0 falls back to 48000.
        const double sr = rate > 1.0 ? rate : 48000.0;
        EXPECT_EQ (unit->core.sampleRate, sr);
        const auto r = recover (unit->core.channel[0].modes[0]);
        // Relative to 48 kHz, the gain scales with the new sqrt(k / g) and by sqrt(48000 / sr); at
        // 96 kHz the latter factor is 0.7071.
        const double expected = at48 * std::sqrt (r.k / r.g) / std::sqrt (r48.k / r48.g) * std::sqrt (48000.0 / sr);
        EXPECT_NEAR (unit->core.channel[0].modes[0].gain, expected, 1e-9 * std::abs (at48)) << rate;
    }
}

// A non-finite excitation reads as 0 on its own channel, and the other channel's
// excitation still rings: both sound as with a 0 in its place.
TEST_F (KelModalTest, NonFiniteExcitationReadsAsZero)
{
    for (const bool leftBad : {true, false})
        for (const float bad : {nan, -inf})
        {
            const int badInput = leftBad ? exciteLeft : exciteRight;
            auto clean = defaults();
            // Only the healthy channel is excited, with a 1 for the first block.
            clean[leftBad ? exciteRight : exciteLeft] = 1.0f;
            auto dirty = clean;
            dirty[(size_t) badInput] = bad;
            // The dirty synth writes channels 0 and 1, and the clean one writes channels 2 and 3,
            // so one run compares them.
            const int32_t a = server.start ("KelModal", dirty, 0);
            const int32_t b = server.start ("KelModal", clean, 2);
            server.run (1, 4);
            for (const int32_t node : {a, b})
                server.set (node, leftBad ? exciteRight : exciteLeft, 0.0f);
            const auto out = server.run (20, 4);
            const size_t rung = leftBad ? 1 : 0, silent = leftBad ? 0 : 1;
            EXPECT_GT (peakOf (out[rung]), 1e-3) << bad;
            EXPECT_EQ (peakOf (out[silent]), 0.0) << bad;
            EXPECT_EQ (out[0], out[2]) << bad;
            EXPECT_EQ (out[1], out[3]) << bad;
            const auto* unit = server.unitAs<KelModal> (a);
            for (int i = 0; i < kKelModalModes; ++i)
                ASSERT_EQ (unit->core.channel[silent].ic1[i], 0.0) << i;
            server.free (a);
            server.free (b);
        }
}
} // namespace kelModalTest
