// The oversampled Kel units rendered end to end through keldra_render: what can be heard
// in the WAV files (sidebands, filter magnitudes, resonance, curves) and what must not
// (aliases, non-finite samples).
#include "KelRenderSupport.h"
#include "units/KelUnitTestSupport.h"

#include "KelDriveOS.h"
#include "KelLadder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>

using namespace rendertest;

namespace kelOversampledRenderTest
{
using W = SynthDefWriter;
constexpr double rate = 48000.0;
constexpr double twoPi = 6.283185307179586;

// Renders @p def for @p frames at 48 kHz with the given host block; both WAV channels.
std::vector<std::vector<float>> render (const W& def, int frames, int block = 512)
{
    const auto r = renderKelDefinition (def, rate, frames, block);
    EXPECT_TRUE (r.ok) << r.failure;
    EXPECT_NE (r.resultLine.find (R"("non_finite": 0, "muted": false})"), std::string::npos) << r.resultLine;
    return r.channels;
}

// Constants for every input of @p unit; its first output on the left, @p rightInputs'
// unit on the right (the same unit with other constants).
W unitPair (const char* unit, const std::vector<float>& left, const std::vector<float>& right)
{
    W def ("kel");
    const auto add = [&] (const std::vector<float>& inputs)
    {
        std::vector<W::Input> in;
        for (const float v : inputs)
            in.push_back (def.constant (v));
        return def.addUnit (unit, W::audio, in, 1);
    };
    const int l = add (left);
    const int r = add (right);
    def.addUnit ("Out", W::audio, {def.constant (0.0f), W::output (l), W::output (r)}, 0);
    return def;
}

double magnitude (const std::vector<float>& x, double hz, size_t from = 4800)
{
    return kelunittest::magnitudeAt (x, hz, from);
}

// |x| in dB relative to full scale.
double db (double x)
{
    return 20.0 * std::log10 (x);
}

// A line of an FM spectrum, folded to where a sampler at @p samplingRate puts it.
double fold (double hz, double samplingRate)
{
    double f = std::fmod (std::abs (hz), samplingRate);
    return f > 0.5 * samplingRate ? samplingRate - f : f;
}

// A filter patch: the signal is a sum of sines (or a sawtooth), fed to two instances of a
// filter unit whose other inputs are constants, the left and right channel. A cutoff
// modulation, when given, drives input 1 of both at audio rate: centre + depth sin(2 pi f t).
struct FilterPatch
{
    const char* unit;
    std::vector<std::pair<double, double>> sines; // frequency, amplitude
    double sawFrequency = 0.0, sawAmplitude = 0.0;
    std::vector<float> left, right; // inputs 1 on
    double modCentre = 0.0, modDepth = 0.0, modFrequency = 0.0;
};

W filterPatch (const FilterPatch& p)
{
    W def ("kel");
    W::Input signal{};
    bool haveSignal = false;
    const auto addTo = [&] (W::Input term)
    {
        if (haveSignal)
            signal = W::output (def.addUnit ("BinaryOpUGen", W::audio, {signal, term}, 1, W::add));
        else
            signal = term;
        haveSignal = true;
    };
    for (const auto& [hz, amplitude] : p.sines)
    {
        const int osc = def.addUnit ("SinOsc", W::audio, {def.constant ((float) hz), def.constant (0.0f)}, 1);
        addTo (W::output (def.addUnit ("BinaryOpUGen", W::audio, {W::output (osc), def.constant ((float) amplitude)}, 1,
                                       W::multiply)));
    }
    if (p.sawFrequency > 0.0)
    {
        const int saw = def.addUnit ("Saw", W::audio, {def.constant ((float) p.sawFrequency)}, 1);
        addTo (W::output (def.addUnit ("BinaryOpUGen", W::audio,
                                       {W::output (saw), def.constant ((float) p.sawAmplitude)}, 1, W::multiply)));
    }
    W::Input cutoff{};
    if (p.modDepth != 0.0)
    {
        const int lfo =
            def.addUnit ("SinOsc", W::audio, {def.constant ((float) p.modFrequency), def.constant (0.0f)}, 1);
        const int scaled = def.addUnit ("BinaryOpUGen", W::audio, {W::output (lfo), def.constant ((float) p.modDepth)},
                                        1, W::multiply);
        cutoff = W::output (def.addUnit ("BinaryOpUGen", W::audio,
                                         {W::output (scaled), def.constant ((float) p.modCentre)}, 1, W::add));
    }
    const auto addFilter = [&] (const std::vector<float>& inputs)
    {
        std::vector<W::Input> in{signal};
        for (size_t k = 0; k < inputs.size(); ++k)
            in.push_back (k == 0 && p.modDepth != 0.0 ? cutoff : def.constant (inputs[k]));
        return def.addUnit (p.unit, W::audio, in, 1);
    };
    const int l = addFilter (p.left);
    const int r = addFilter (p.right);
    def.addUnit ("Out", W::audio, {def.constant (0.0f), W::output (l), W::output (r)}, 0);
    return def;
}

//==============================================================================
// Carrier f, modulator r f, index I: lines at f + k r f with magnitudes |J_k(I)|.
TEST (KelOversampledRender, FMPutsCarrierAndSidebandsWhereIndexAndRatioPlaceThem)
{
    const double f = 5100.0, ratio = 0.25, index = 1.5;
    const auto out = render (unitPair ("KelFM", {(float) f, (float) ratio, (float) index, 0.0f, 0.0f},
                                       {(float) f, (float) ratio, 0.0f, 0.0f, 0.0f}),
                             24000);
    for (int k = -3; k <= 3; ++k)
    {
        const double line = f + k * ratio * f;
        EXPECT_NEAR (magnitude (out[0], line), std::abs (std::cyl_bessel_j ((double) std::abs (k), index)), 2e-3)
            << "sideband " << k;
    }
    // Index 0: the carrier alone.
    EXPECT_NEAR (magnitude (out[1], f), 1.0, 2e-3);
    EXPECT_LT (magnitude (out[1], f + ratio * f), 1e-4);
}

// Feedback turns the modulator from a sine towards a sawtooth: with a small index the
// second sideband pair, almost absent without feedback, follows the modulator's second
// harmonic.
TEST (KelOversampledRender, FMFeedbackAddsTheModulatorsHarmonics)
{
    const double f = 6000.0, ratio = 0.25, index = 0.2, fm = ratio * f;
    const auto out = render (unitPair ("KelFM", {(float) f, (float) ratio, (float) index, 0.0f, 0.0f},
                                       {(float) f, (float) ratio, (float) index, 0.6f, 0.0f}),
                             24000);
    const auto secondToFirst = [&] (const std::vector<float>& x)
    {
        return (magnitude (x, f + 2.0 * fm) + magnitude (x, f - 2.0 * fm)) /
               (magnitude (x, f + fm) + magnitude (x, f - fm));
    };
    const double plain = secondToFirst (out[0]), fed = secondToFirst (out[1]);
    RecordProperty ("secondToFirstPlain", std::to_string (plain));
    RecordProperty ("secondToFirstFeedback", std::to_string (fed));
    EXPECT_NEAR (plain, std::cyl_bessel_j (2.0, index) / std::cyl_bessel_j (1.0, index), 5e-3);
    // A feedback modulator sin(phi + beta m) has harmonics 2 J_n(n beta) / (n beta); fb = 3 a^2.
    const double beta = 3.0 * 0.6 * 0.6;
    EXPECT_NEAR (fed, std::cyl_bessel_j (2.0, 2.0 * beta) / (2.0 * std::cyl_bessel_j (1.0, beta)), 0.03);
    EXPECT_LT (kelunittest::peakOf (out[1]), 1.01);
}

// Energy at the folded images of the lines beyond Nyquist, against the lines below 20 kHz:
// KelFM at twice the rate against the same FM computed naively at 48 kHz.
TEST (KelOversampledRender, FMAliasesFarLessThanANaiveFMAtTheBaseRate)
{
    const double f = 3100.0, ratio = 3.3, index = 5.0, fm = ratio * f;
    const auto out = render (unitPair ("KelFM", {(float) f, (float) ratio, (float) index, 0.0f, 0.0f},
                                       {(float) f, (float) ratio, (float) index, 0.0f, 0.0f}),
                             48000)[0];
    std::vector<float> naive (out.size());
    for (size_t n = 0; n < naive.size(); ++n)
    {
        const double t = (double) n / rate;
        naive[n] = (float) std::sin (twoPi * f * t + index * std::sin (twoPi * fm * t));
    }

    std::vector<double> lines, images;
    for (int k = -20; k <= 20; ++k)
    {
        const double line = f + k * fm;
        if (std::abs (line) < 20000.0)
            lines.push_back (std::abs (line));
        else if (std::abs (line) > 24000.0)
            for (const double image : {fold (line, rate), fold (line, 2.0 * rate)})
                if (image < 20000.0)
                    images.push_back (image);
    }
    const auto aliasToLinesDb = [&] (const std::vector<float>& x)
    {
        double alias = 0.0, wanted = 0.0;
        for (const double l : lines)
            wanted += std::pow (magnitude (x, l), 2.0);
        for (const double i : images)
        {
            bool nearLine = false;
            for (const double l : lines)
                nearLine = nearLine || std::abs (i - l) < 50.0;
            if (!nearLine)
                alias += std::pow (magnitude (x, i), 2.0);
        }
        return 10.0 * std::log10 (alias / wanted);
    };
    const double kelDb = aliasToLinesDb (out), naiveDb = aliasToLinesDb (naive);
    RecordProperty ("aliasDbKelFM", std::to_string (kelDb));
    RecordProperty ("aliasDbNaive", std::to_string (naiveDb));
    EXPECT_LT (kelDb, naiveDb - 15.0) << "KelFM " << kelDb << " dB, naive " << naiveDb << " dB";
}
//==============================================================================
// The responses the filter's formulas give for small signals. Modes 0 to 4: the analogue
// state-variable responses at Omega = tan(pi f / SR) / tan(pi fc / SR). Modes 5 and 6: two
// trapezoidal one-poles H1 with the resonance fed back one sample late through the
// saturator's slope at its bias, a = 1.98 r (1 - tanh^2 0.14).
double svfMagnitude (int mode, double f, double fc, double r)
{
    if (mode <= 4)
    {
        const double w = std::tan (M_PI * f / rate) / std::tan (M_PI * fc / rate);
        const double k = 2.0 - 1.98 * r;
        const double d = std::hypot (1.0 - w * w, k * w);
        const double numerators[] = {1.0, k * w, w * w, std::abs (1.0 - w * w), 1.0 + w * w};
        return numerators[mode] / d;
    }
    using C = std::complex<double>;
    const C zInv = std::exp (C (0.0, -2.0 * M_PI * f / rate));
    const double g = std::tan (M_PI * fc / rate), G = g / (1.0 + g);
    const C h1 = G * (1.0 + zInv) / (1.0 - (1.0 - 2.0 * G) * zInv);
    const double a = 1.98 * r * (1.0 - std::pow (std::tanh (0.14), 2.0));
    const C loop = 1.0 - a * zInv * h1 * (1.0 - h1);
    if (mode == 6)
        return std::abs ((1.0 - h1) * (1.0 - h1) / loop);
    const double pole = 1.0 - 16.0 * M_PI / rate; // the 8 Hz DC blocker
    return std::abs (h1 * h1 / loop * (1.0 - zInv) / (1.0 - pole * zInv));
}

// Three small tones at a quarter of, at and four times the cutoff through each of the seven
// modes, at two resonances: each tone comes out with the magnitude of the mode's response
// (modes 5 and 6 in their small-signal range, where the feedback saturator is linear).
TEST (KelOversampledRender, SvfModesHaveTheirMagnitudesAroundTheCutoff)
{
    const double fc = 1000.0, amplitude = 0.01;
    const double probes[] = {fc / 4.0, fc, 4.0 * fc};
    for (const float r : {0.5f, 0.9f})
        for (int mode = 0; mode < 7; mode += 2)
        {
            const int right = std::min (mode + 1, 6);
            FilterPatch p{
                "KelSvf", {}, 0.0, 0.0, {(float) fc, r, (float) mode, 0.0f}, {(float) fc, r, (float) right, 0.0f}};
            for (const double f : probes)
                p.sines.push_back ({f, amplitude});
            const auto out = render (filterPatch (p), 24000);
            for (const int m : {mode, right})
                for (const double f : probes)
                {
                    const double expected = svfMagnitude (m, f, fc, r);
                    const double measured = magnitude (out[m == mode ? 0 : 1], f) / amplitude;
                    EXPECT_NEAR (measured, expected, 0.02 * expected + 2e-3)
                        << "mode " << m << ", resonance " << r << ", " << f << " Hz";
                }
        }
}

// Full resonance, drive and a cutoff swept at audio rate between 100 Hz and 3.9 kHz, with
// a sawtooth in: every mode keeps ringing without a non-finite sample or a blow-up.
TEST (KelOversampledRender, SvfResonanceAndAudioRateCutoffModulationStayBounded)
{
    for (int mode = 0; mode < 7; mode += 2)
        for (const float d : {0.0f, 4.0f})
        {
            const int right = std::min (mode + 1, 6);
            FilterPatch p{"KelSvf", {},     110.0, 0.5, {0.0f, 1.0f, (float) mode, d}, {0.0f, 1.0f, (float) right, d},
                          2000.0,   1900.0, 170.0};
            const auto out = render (filterPatch (p), 48000);
            for (int ch = 0; ch < 2; ++ch)
            {
                const double peak = kelunittest::peakOf (out[(size_t) ch]);
                RecordProperty ("peak" + std::to_string (ch == 0 ? mode : right) + "drive" + std::to_string ((int) d),
                                std::to_string (peak));
                EXPECT_GT (peak, 0.005) << "mode " << (ch == 0 ? mode : right) << ", drive " << d;
                EXPECT_LT (peak, 4.0) << "mode " << (ch == 0 ? mode : right) << ", drive " << d;
            }
        }
}
//==============================================================================
// Energy at the folded images of a periodic tone's harmonics above Nyquist, against its
// harmonics below 20 kHz, in dB. Images are folded at the base rate and at every
// oversampled rate a design may have, and those within 50 Hz of a harmonic are left out.
double harmonicAliasDb (const std::vector<float>& x, double f0)
{
    std::vector<double> harmonics, images;
    for (int h = 1; h * f0 < 200000.0; ++h)
    {
        const double f = h * f0;
        if (f < 20000.0)
            harmonics.push_back (f);
        else if (f > 24000.0)
            for (const double samplingRate : {rate, 2.0 * rate, 4.0 * rate})
                if (fold (f, samplingRate) < 20000.0)
                    images.push_back (fold (f, samplingRate));
    }
    double alias = 0.0, wanted = 0.0;
    for (const double f : harmonics)
        wanted += std::pow (magnitude (x, f), 2.0);
    std::sort (images.begin(), images.end());
    images.erase (
        std::unique (images.begin(), images.end(), [] (double a, double b) { return std::abs (a - b) < 1.0; }),
        images.end());
    for (const double i : images)
    {
        bool nearHarmonic = false;
        for (const double f : harmonics)
            nearHarmonic = nearHarmonic || std::abs (i - f) < 50.0;
        if (!nearHarmonic)
            alias += std::pow (magnitude (x, i), 2.0);
    }
    return 10.0 * std::log10 (alias / wanted);
}

// Small tones at a quarter of, at and four times the cutoff through the six modes.
TEST (KelOversampledRender, LadderModesShapeTheirBands)
{
    const double fc = 1000.0, amplitude = 0.02;
    struct Expect
    {
        double lo[3], hi[3]; // bounds of |H| at fc / 4, fc, 4 fc
    };
    const Expect expect[6] = {
        {{0.8, 0.2, 0.0}, {1.05, 0.8, 0.01}},  // four-pole low-pass
        {{0.9, 0.3, 0.02}, {1.05, 0.9, 0.2}},  // two-pole low-pass
        {{0.0, 0.3, 0.0}, {0.5, 1.5, 0.5}},    // band-pass
        {{0.0, 0.0, 0.8}, {0.02, 0.8, 1.1}},   // four-pole high-pass
        {{0.05, 1e-3, 0.0}, {1.7, 0.1, 2e-3}}, // diode ladder: 1.6 at DC, its corner well below the cutoff
        {{0.8, 0.2, 0.0}, {1.05, 0.8, 0.01}},  // compensated low-pass, at resonance 0 the four-pole one
    };
    const double probes[] = {fc / 4.0, fc, 4.0 * fc};
    for (int mode = 0; mode < 6; mode += 2)
    {
        FilterPatch p{"KelLadder",
                      {},
                      0.0,
                      0.0,
                      {(float) fc, 0.0f, 1.0f, (float) mode},
                      {(float) fc, 0.0f, 1.0f, (float) mode + 1}};
        for (const double f : probes)
            p.sines.push_back ({f, amplitude});
        const auto out = render (filterPatch (p), 24000);
        for (const int m : {mode, mode + 1})
            for (int j = 0; j < 3; ++j)
            {
                const double measured = magnitude (out[(size_t) (m - mode)], probes[j]) / amplitude;
                EXPECT_GE (measured, expect[m].lo[j]) << "mode " << m << " at " << probes[j] << " Hz";
                EXPECT_LE (measured, expect[m].hi[j]) << "mode " << m << " at " << probes[j] << " Hz";
            }
    }
}

// Resonance lifts the cutoff; at resonance 1 (k = 4.4, above the ladder's limit of 4) the
// four-pole low-pass oscillates by itself near its cutoff from a faint input.
TEST (KelOversampledRender, LadderResonatesAndSelfOscillatesAtFullResonance)
{
    const double fc = 1000.0;
    FilterPatch peak{
        "KelLadder", {{fc, 0.02}}, 0.0, 0.0, {(float) fc, 0.0f, 1.0f, 0.0f}, {(float) fc, 0.8f, 1.0f, 0.0f}};
    const auto peaked = render (filterPatch (peak), 24000);
    EXPECT_GT (magnitude (peaked[1], fc), 2.0 * magnitude (peaked[0], fc));

    FilterPatch faint{
        "KelLadder", {{100.0, 1e-3}}, 0.0, 0.0, {(float) fc, 1.0f, 1.0f, 0.0f}, {(float) fc, 0.5f, 1.0f, 0.0f}};
    const auto out = render (filterPatch (faint), 48000);
    const std::vector<float> late (out[0].begin() + 24000, out[0].end());
    EXPECT_GT (kelunittest::peakOf (late), 0.1);
    EXPECT_NEAR (kelunittest::dominantFrequency (late, 500.0, 2000.0, 1.0), fc, 0.1 * fc);
    EXPECT_LT (kelunittest::peakOf (out[1], 24000), 0.01);
}

// A sine driven into the saturator with the cutoff at its top: run at four times the rate,
// the harmonics above Nyquist are filtered before they fold back; the same saturator
// computed at 48 kHz folds them into the band.
TEST (KelOversampledRender, LadderAliasesFarLessThanItsSaturatorAtTheBaseRate)
{
    const double f0 = 4100.0, amplitude = 2.5;
    FilterPatch p{"KelLadder", {{f0, amplitude}}, 0.0, 0.0, {20400.0f, 0.0f, 1.0f, 0.0f}, {20400.0f, 0.0f, 1.0f, 0.0f}};
    const auto out = render (filterPatch (p), 48000)[0];
    std::vector<float> naive (out.size());
    for (size_t n = 0; n < naive.size(); ++n)
        naive[n] = KelLadder_tanhR ((float) (amplitude * std::sin (twoPi * f0 * (double) n / rate)));
    const double ladderDb = harmonicAliasDb (out, f0), naiveDb = harmonicAliasDb (naive, f0);
    RecordProperty ("aliasDbKelLadder", std::to_string (ladderDb));
    RecordProperty ("aliasDbNaive", std::to_string (naiveDb));
    EXPECT_LT (ladderDb, naiveDb - 20.0) << "KelLadder " << ladderDb << " dB, naive " << naiveDb << " dB";
}

//==============================================================================
// A 100 Hz sine through curves 0 to 3 comes out as the curve of the driven input, delayed
// by 31.25 samples, up to what the resamplers cut above 19 kHz.
TEST (KelOversampledRender, DriveCurvesFollowTheirFormulas)
{
    const double f0 = 100.0, k = 3.0;
    const double tolerance[4] = {2e-3, 2e-2, 3e-2, 2e-3};
    for (int c = 0; c < 4; c += 2)
    {
        FilterPatch p{
            "KelDriveOS", {{f0, 1.0}}, 0.0, 0.0, {(float) k, (float) c, 1.0f}, {(float) k, (float) c + 1, 1.0f}};
        const auto out = render (filterPatch (p), 9600);
        for (const int curve : {c, c + 1})
        {
            double worst = 0.0;
            for (size_t n = 4800; n < out[0].size(); ++n)
            {
                const double x = std::sin (twoPi * f0 * ((double) n - 31.25) / rate);
                worst = std::max (worst, std::abs (out[(size_t) (curve - c)][n] - KelDriveOS_curve (curve, k * x)));
            }
            RecordProperty ("curveError" + std::to_string (curve), std::to_string (worst));
            EXPECT_LT (worst, tolerance[curve]) << "curve " << curve;
        }
    }
}

// The biased curves are asymmetric (a strong second harmonic) but pass no DC.
TEST (KelOversampledRender, BiasedCurvesAddEvenHarmonicsWithoutDirectCurrent)
{
    const double f0 = 200.0;
    FilterPatch p{"KelDriveOS", {{f0, 1.0}}, 0.0, 0.0, {3.0f, 4.0f, 1.0f}, {3.0f, 0.0f, 1.0f}};
    const auto out = render (filterPatch (p), 96000);
    const std::vector<float> settled (out[0].begin() + 48000, out[0].end());
    double mean = 0.0;
    for (const float v : settled)
        mean += v;
    mean /= (double) settled.size();
    EXPECT_LT (std::abs (mean), 1e-3);
    EXPECT_GT (magnitude (out[0], 2.0 * f0, 48000), 0.05);
    EXPECT_LT (magnitude (out[1], 2.0 * f0, 48000), 1e-4); // tanh is symmetric
}

// Hard clipping a 4.1 kHz sine: twice the rate and the antiderivative step against the
// same clip computed naively at 48 kHz.
TEST (KelOversampledRender, DriveAliasesFarLessThanANaiveShaper)
{
    const double f0 = 4100.0, k = 4.0;
    FilterPatch p{"KelDriveOS", {{f0, 1.0}}, 0.0, 0.0, {(float) k, 2.0f, 1.0f}, {(float) k, 0.0f, 1.0f}};
    const auto out = render (filterPatch (p), 48000);
    std::vector<float> naiveClip (out[0].size()), naiveTanh (out[0].size());
    for (size_t n = 0; n < naiveClip.size(); ++n)
    {
        const double x = k * std::sin (twoPi * f0 * (double) n / rate);
        naiveClip[n] = (float) std::clamp (x, -1.0, 1.0);
        naiveTanh[n] = (float) std::tanh (x);
    }
    const double clipDb = harmonicAliasDb (out[0], f0), naiveClipDb = harmonicAliasDb (naiveClip, f0);
    const double tanhDb = harmonicAliasDb (out[1], f0), naiveTanhDb = harmonicAliasDb (naiveTanh, f0);
    RecordProperty ("aliasDbHardClip", std::to_string (clipDb));
    RecordProperty ("aliasDbNaiveHardClip", std::to_string (naiveClipDb));
    RecordProperty ("aliasDbTanh", std::to_string (tanhDb));
    RecordProperty ("aliasDbNaiveTanh", std::to_string (naiveTanhDb));
    EXPECT_LT (clipDb, naiveClipDb - 20.0) << "KelDriveOS " << clipDb << " dB, naive " << naiveClipDb << " dB";
    EXPECT_LT (tanhDb, naiveTanhDb - 20.0) << "KelDriveOS " << tanhDb << " dB, naive " << naiveTanhDb << " dB";
}

// The resamplers carry their state across blocks of any length: host blocks of 37, 64 and
// 512 samples render the same WAV samples.
TEST (KelOversampledRender, HostBlockLengthDoesNotChangeTheSamples)
{
    FilterPatch p{"KelLadder", {{330.0, 0.8}, {2900.0, 0.4}}, 0.0,
                  0.0,         {1200.0f, 0.7f, 2.0f, 0.0f},   {1200.0f, 0.7f, 2.0f, 4.0f}};
    const auto reference = render (filterPatch (p), 6000, 512);
    for (const int block : {37, 64})
        EXPECT_EQ (render (filterPatch (p), 6000, block), reference) << block;
}
} // namespace kelOversampledRenderTest
