// KelDyn and KelTransient rendered end to end: the compressor's static curve and its
// attack and release times, the transient shaper's gain on drum-like bursts and their
// tails, and non-finite input that never reaches the WAV file.
#include "KelRenderSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace rendertest;

namespace kelDynamicsRenderTest
{
constexpr double rate = 48000.0;

double db (double ratio)
{
    return 20.0 * std::log10 (ratio);
}

// KelDyn's fourteen inputs: signal and key pairs, then the given settings.
struct DynSettings
{
    float threshold = -18.0f, ratio = 4.0f, knee = 6.0f, attack = 0.005f, release = 0.12f, cutoff = 0.0f, share = 0.3f,
          weight = 0.5f, makeUp = 0.0f, mix = 1.0f;
};

std::vector<KelPatch::Wire> dyn (KelPatch& p, KelPatch::Wire l, KelPatch::Wire r, KelPatch::Wire kl, KelPatch::Wire kr,
                                 const DynSettings& s)
{
    return p.unit ("KelDyn",
                   {l, r, kl, kr, p.constant (s.threshold), p.constant (s.ratio), p.constant (s.knee),
                    p.constant (s.attack), p.constant (s.release), p.constant (s.cutoff), p.constant (s.share),
                    p.constant (s.weight), p.constant (s.makeUp), p.constant (s.mix)},
                   2);
}

TEST (KelDynRender, OutputLevelAgainstInputLevelFollowsTheKneeAndTheRatio)
{
    // A 1 kHz sine is its own key; with the RMS share 1 a sine of amplitude A reads as A.
    // Threshold -18 dB, ratio 4, knee 6 dB (from -21 to -15 dB).
    struct Case
    {
        double inDb, outDb;
    };
    const Case cases[] = {
        {-40.0, -40.0},    {-24.0, -24.0},
        {-21.0, -21.0},    {-19.5, -19.5 - 2.25 * 0.75 / 12.0},
        {-18.0, -18.5625}, {-16.5, -16.5 - 20.25 * 0.75 / 12.0},
        {-15.0, -17.25},   {-12.0, -16.5},
        {-6.0, -15.0},     {0.0, -13.5},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.inDb);
        KelPatch p ("dyn");
        const float amplitude = (float) std::pow (10.0, c.inDb / 20.0);
        const auto x = p.multiply (p.sine (1000.0f), p.constant (amplitude));
        DynSettings s;
        s.share = 1.0f;
        const auto y = dyn (p, x, x, x, x, s);
        p.play (y[0], y[1]);
        const auto r = renderKelDefinition (p.def, rate, 24000);
        ASSERT_TRUE (r.ok) << r.failure;
        // The last quarter second: 250 whole cycles.
        for (const auto& channel : r.channels)
            EXPECT_NEAR (db (amplitudeAt (channel, 1000.0, rate, 12000, 12000)), c.outDb, 0.1);
    }
}

TEST (KelDynRender, GainChangeAttacksAndReleasesWithTheSetTimes)
{
    // A steady signal of 0.25 makes the gain readable sample by sample. The key steps from
    // -40 dB to -6 dB at 0.5 s and back at 1.5 s: 12 dB over the threshold at ratio 4 and
    // a hard knee, a target of -9 dB. The time to 63 % of a change is the time constant.
    // With the slow weight 1 the deeper envelope leads: the fast one while attacking, the
    // slow one (4.5 times the release) while releasing.
    struct Case
    {
        float attack, release, weight;
        double attackTime, releaseTime;
    };
    const Case cases[] = {
        {0.005f, 0.12f, 0.0f, 0.005, 0.12},
        {0.02f, 0.3f, 0.0f, 0.02, 0.3},
        {0.005f, 0.12f, 1.0f, 0.005, 0.54},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "attack " << c.attack << ", release " << c.release << ", weight "
                                         << c.weight);
        KelPatch p ("dyn");
        const auto key = p.add (p.constant (0.01f), p.multiply (p.pulse (0.5f, 0.75f, 0.5f), p.constant (0.49f)));
        DynSettings s;
        s.knee = 0.0f;
        s.share = 0.0f;
        s.attack = c.attack;
        s.release = c.release;
        s.weight = c.weight;
        const auto signal = p.constant (0.25f);
        const auto y = dyn (p, signal, signal, key, key, s);
        p.play (y[0], y[1]);
        const auto r = renderKelDefinition (p.def, rate, 120000);
        ASSERT_TRUE (r.ok) << r.failure;

        const auto& out = r.channels[0];
        std::vector<double> gain (out.size());
        for (size_t n = 0; n < out.size(); ++n)
            gain[n] = db (out[n] / 0.25);

        size_t onset = 0;
        while (onset < out.size() && out[onset] == 0.25f)
            ++onset;
        ASSERT_NEAR ((double) onset, 0.5 * rate, 2.0);
        // The key's level is 0.5, 6.02 dB below full scale.
        const double target = -0.75 * (db (0.5) + 18.0);
        size_t n = onset;
        while (n < out.size() && gain[n] > target * (1.0 - std::exp (-1.0)))
            ++n;
        EXPECT_NEAR ((double) (n - onset + 1) / rate, c.attackTime, 0.03 * c.attackTime);
        EXPECT_NEAR (gain[onset + (size_t) (0.9 * rate)], target, 0.01);

        size_t release = (size_t) (1.4 * rate);
        while (release < out.size() && gain[release] <= gain[release - 1])
            ++release;
        ASSERT_NEAR ((double) release, 1.5 * rate, 2.0);
        const double settled = gain[release - 1];
        n = release;
        while (n < out.size() && gain[n] < settled * std::exp (-1.0))
            ++n;
        EXPECT_NEAR ((double) (n - release + 1) / rate, c.releaseTime, 0.03 * c.releaseTime);
        EXPECT_EQ (r.channels[0], r.channels[1]);
    }
}

// A drum-like burst every half second: a 150 Hz sine under an exponential decay to
// -60 dB in 0.3 s. The right input is a steady probe of 1e-4, far below the bursts, so
// the right output divided by it is the gain the shaper applies.
struct GainTrace
{
    std::vector<double> gainDb;

    // The mean gain over [from, to) seconds after each of the last three bursts.
    double meanAfterBursts (double from, double to) const
    {
        double sum = 0.0;
        int count = 0;
        for (int burst = 1; burst < 4; ++burst)
            for (auto n = (size_t) ((0.5 * burst + from) * rate); n < (size_t) ((0.5 * burst + to) * rate); ++n)
            {
                sum += gainDb[n];
                ++count;
            }
        return sum / count;
    }
};

GainTrace shape (float attack, float sustain, float speed)
{
    constexpr float probe = 1e-4f;
    KelPatch p ("transient");
    const auto burst = p.multiply (p.decay (p.impulse (2.0f), 0.3f), p.sine (150.0f));
    const auto y = p.unit (
        "KelTransient", {burst, p.constant (probe), p.constant (attack), p.constant (sustain), p.constant (speed)}, 2);
    p.play (y[0], y[1]);
    const auto r = renderKelDefinition (p.def, rate, 96000);
    GainTrace trace;
    EXPECT_TRUE (r.ok) << r.failure;
    if (!r.ok)
        return trace;
    for (const float v : r.channels[1])
        trace.gainDb.push_back (db (v / probe));
    return trace;
}

TEST (KelTransientRender, AttackAmountShapesTheOnsetAndSustainAmountTheTail)
{
    // Mean gains in dB over the first 10 ms of each burst and over its tail (60 to 250 ms).
    // The slow envelope still holds the previous burst's tail when the next one starts, so
    // a sustain amount reaches a little into the onset, but far less than into the tail.
    struct Case
    {
        float attack, sustain;
        double onsetLo, onsetHi, tailLo, tailHi;
    };
    const Case cases[] = {
        {0.0f, 0.0f, 0.0, 0.0, 0.0, 0.0},  {1.0f, 0.0f, 8.0, 16.0, 0.0, 0.5},     {-1.0f, 0.0f, -21.0, -8.0, -0.5, 0.0},
        {0.0f, 1.0f, 0.0, 4.5, 4.5, 10.5}, {0.0f, -1.0f, -4.5, 0.0, -10.5, -4.5},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "attack " << c.attack << ", sustain " << c.sustain);
        const auto trace = shape (c.attack, c.sustain, 0.5f);
        ASSERT_FALSE (trace.gainDb.empty());
        const double onset = trace.meanAfterBursts (0.0, 0.01), tail = trace.meanAfterBursts (0.06, 0.25);
        EXPECT_GE (onset, c.onsetLo - 1e-6);
        EXPECT_LE (onset, c.onsetHi + 1e-6);
        EXPECT_GE (tail, c.tailLo - 1e-6);
        EXPECT_LE (tail, c.tailHi + 1e-6);
    }

    // A faster speed lets the envelopes meet sooner: the onset boost is shorter.
    const auto slow = shape (1.0f, 0.0f, 0.0f), fast = shape (1.0f, 0.0f, 1.0f);
    ASSERT_FALSE (slow.gainDb.empty() || fast.gainDb.empty());
    EXPECT_GT (slow.meanAfterBursts (0.01, 0.03), fast.meanAfterBursts (0.01, 0.03) + 1.0);
}

TEST (KelDynamicsRender, NonFiniteInputNeverReachesTheFile)
{
    // The logarithm of a sine is NaN for half of each cycle and -inf at its zeros; every
    // input of both units gets it, signal and parameters alike.
    KelPatch p ("hostile");
    const auto bad = p.log (p.sine (300.0f));
    std::vector<KelPatch::Wire> dynInputs (14, bad);
    const auto d = p.unit ("KelDyn", dynInputs, 2);
    const auto t = p.unit ("KelTransient", {d[0], bad, bad, bad, bad}, 2);
    p.play (t[0], d[1]);
    const auto r = renderKelDefinition (p.def, rate, 9600);
    ASSERT_TRUE (r.ok) << r.failure; // includes: no non-finite sample was replaced
    // The positive half cycles pass: the file is not simply silent.
    double peak = 0.0;
    for (const float v : r.channels[1])
        peak = std::max (peak, (double) std::abs (v));
    EXPECT_GT (peak, 0.1);
}
} // namespace kelDynamicsRenderTest
