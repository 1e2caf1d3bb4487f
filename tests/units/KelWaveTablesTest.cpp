/*
 * Checks the compiled wave tables against their build rule and the properties it promises. Helpers
 * fetch one table by wave and level, find its peak, and measure one harmonic's amplitude. The
 * tests rebuild the whole set and compare it sample by sample, pin the peaks and level-0 loudness,
 * check every table is odd, DC-free and band-limited to its level, and inspect the source
 * spectra's strongest and given partials.
 */
#include "KelWaveTables.h"
#include "KelWaveTableBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace kelWaveTablesTest
{
constexpr double kPi = 3.141592653589793;

const std::int16_t* table (int wave, int level)
{
    return kelWaveTables.samples[wave][level];
}

// Returns the largest absolute sample; because only a strictly greater value moves it, where gets
// the first index reaching the peak, and it stays untouched for an all-zero table.
int peakOf (const std::int16_t* t, int* where = nullptr)
{
    int peak = 0;
    for (int i = 0; i < kKelWaveLength; ++i)
        if (std::abs (t[i]) > peak)
        {
            peak = std::abs (t[i]);
            if (where != nullptr)
                *where = i;
        }
    return peak;
}

// Amplitude of harmonic n of a table (a sine series: the sine part of the DFT).
double harmonicAmplitude (const std::int16_t* t, int n)
{
    double s = 0.0, c = 0.0;
    for (int i = 0; i < kKelWaveLength; ++i)
    {
        s += t[i] * std::sin (2.0 * kPi * n * i / kKelWaveLength);
        c += t[i] * std::cos (2.0 * kPi * n * i / kKelWaveLength);
    }
    // Taking the hypotenuse of the sine and cosine sums makes the result independent of phase; the
    // 2/N factor turns the sums into amplitude, so a component of height A at harmonic n gives A
    // in raw sample units.
    return std::hypot (s, c) * 2.0 / kKelWaveLength;
}

TEST (KelWaveTables, CompiledSetEqualsTheBuildRule)
{
    auto built = std::make_unique<KelWaveTableSet>();
    KelWave_buildTables (*built);
    int differences = 0;
    for (int w = 0; w < kKelWaveCount; ++w)
        for (int k = 0; k < kKelWaveLevels; ++k)
            for (int i = 0; i < kKelWaveLength; ++i)
                differences += built->samples[w][k][i] != kelWaveTables.samples[w][k][i];
    EXPECT_EQ (differences, 0);
}

TEST (KelWaveTables, PeaksFixedByTheBuildRule)
{
    int where = -1;
    // 32767·sqrt(2/3) ≈ 26754 is the peak of a sine whose RMS is 1/sqrt(3) of full scale; index 64
    // is a quarter period when the table holds 256 samples.
    EXPECT_EQ (peakOf (table (0, 0), &where), 26754); // a sine at RMS 1/sqrt(3)
    EXPECT_EQ (where, 64);
    // 0.96·32767 and 0.995·32767 round down to 31456 and 32603.
    EXPECT_EQ (peakOf (table (3, 0)), 31456);  // the sawtooth meets the 0.96 cap
    EXPECT_EQ (peakOf (table (17, 5)), 32603); // an upper level meets the 0.995 limit
}

TEST (KelWaveTables, EveryTableIsAnOddSineSeriesWithinItsLevel)
{
    for (int w = 0; w < kKelWaveCount; ++w)
        for (int k = 0; k < kKelWaveLevels; ++k)
        {
            const std::int16_t* t = table (w, k);
            // t[0] = t[N/2] = 0 with t[N−i] = −t[i] makes the table odd about its start, as only a
            // sum of sines is, and that symmetry forces the DC sum to zero.
            ASSERT_EQ (t[0], 0) << w << "/" << k;
            ASSERT_EQ (t[128], 0) << w << "/" << k;
            long dc = 0;
            for (int i = 1; i < kKelWaveLength; ++i)
            {
                ASSERT_EQ (t[kKelWaveLength - i], -t[i]) << w << "/" << k << " sample " << i;
                dc += t[i];
            }
            ASSERT_EQ (dc, 0);
            ASSERT_LE (peakOf (t), 32603) << w << "/" << k;

            // Nothing above the level's harmonic count but rounding noise.
            for (int n = kKelWaveHarmonics[k] + 1; n < kKelWaveLength / 2; ++n)
                ASSERT_LT (harmonicAmplitude (t, n), 1.0) << w << "/" << k << " harmonic " << n;
        }
}

TEST (KelWaveTables, LevelZeroHasTheRmsOfASawtoothOrPeaksAtTheCap)
{
    for (int w = 0; w < kKelWaveCount; ++w)
    {
        const std::int16_t* t = table (w, 0);
        double sum = 0.0;
        for (int i = 0; i < kKelWaveLength; ++i)
            sum += double (t[i]) * t[i];
        const double rms = std::sqrt (sum / kKelWaveLength) / 32767.0;
        // A sawtooth of peak 1 has RMS 1/sqrt(3) ≈ 0.577; a table either hits that within 1e-4 or,
        // when that RMS would lift its peak past the cap, stops at the cap with less RMS.
        const bool atRms = std::abs (rms - 1.0 / std::sqrt (3.0)) < 1e-4;
        const bool atCap = peakOf (t) == 31456 && rms < 1.0 / std::sqrt (3.0);
        EXPECT_TRUE (atRms || atCap) << "wave " << w << " rms " << rms << " peak " << peakOf (t);
    }
}

TEST (KelWaveTables, StrongestHarmonicOfTheDesignedSpectra)
{
    struct Case
    {
        int wave, harmonic;
    };
    const Case cases[] = {{0, 1},  {3, 1},  {8, 2},  {9, 3},  {10, 4}, {11, 5},
                          {26, 3}, {27, 3}, {28, 5}, {29, 7}, {30, 9}, {31, 5}};
    for (const auto& c : cases)
    {
        KelWaveSpectrum b;
        KelWave_spectrum (c.wave, b);
        // Starting at 1 and moving only on a strictly larger magnitude keeps the lower harmonic on
        // a tie.
        int strongest = 1;
        for (int n = 1; n <= kKelWaveMaxHarmonic; ++n)
            if (std::abs (b[n]) > std::abs (b[strongest]))
                strongest = n;
        EXPECT_EQ (strongest, c.harmonic) << "wave " << c.wave;
    }

    // Wave 31: harmonic 11 nearly as strong as 5.
    KelWaveSpectrum b;
    KelWave_spectrum (31, b);
    EXPECT_GT (std::abs (b[11]), 0.85 * std::abs (b[5]));
}

TEST (KelWaveTables, GivenSpectraAreUsedAsTheyAre)
{
    KelWaveSpectrum b;
    KelWave_spectrum (16, b);
    EXPECT_EQ (b[1], 1.0);
    EXPECT_EQ (b[2], 0.65);
    EXPECT_EQ (b[4], 0.2);
    EXPECT_EQ (b[5], 0.0);
    KelWave_spectrum (22, b);
    // Exact equality: the values come through unscaled, here a 1/n^0.58 fall-off at harmonic 32
    // and the 1/n sawtooth at 127.
    EXPECT_EQ (b[32], std::pow (32.0, -0.58));
    EXPECT_EQ (b[5], 0.0);
    KelWave_spectrum (3, b);
    EXPECT_EQ (b[127], 1.0 / 127.0);
}
} // namespace kelWaveTablesTest
