#pragma once

// KelWave's wavetable set: 32 single-cycle waves (4 banks of 8), each at 8 levels of
// band limiting, as int16 samples (a sample reads as value / 32767). Every table is an
// odd-symmetric sine series with zero DC; level k keeps harmonics 1 to kKelWaveHarmonics[k].

#include <cstdint>

static constexpr int kKelWaveCount = 32;
static constexpr int kKelWavesPerBank = 8;
static constexpr int kKelWaveBanks = kKelWaveCount / kKelWavesPerBank;
static constexpr int kKelWaveLevels = 8;
static constexpr int kKelWaveLength = 256;
static constexpr int kKelWaveMaxHarmonic = 127;
static constexpr int kKelWaveHarmonics[kKelWaveLevels] = {127, 63, 31, 15, 7, 5, 3, 1};
static constexpr double kKelWaveSampleScale = 32767.0;

struct KelWaveTableSet
{
    std::int16_t samples[kKelWaveCount][kKelWaveLevels][kKelWaveLength]; // [wave][level][sample]
};

// The set as constant data, generated at build time by KelWave_buildTables.
extern const KelWaveTableSet kelWaveTables;
