#pragma once

// KelCab's four built-in cabinet responses: 128 taps each at 48 kHz, tap 0 first. Made at
// build time by writeKelCabResponses from the design in KelCabResponseDesigner.h.

static constexpr int kKelCabCabinets = 4;
static constexpr int kKelCabTaps = 128;
static constexpr double kKelCabTableRate = 48000.0;

using KelCabResponseTable = double[kKelCabCabinets][kKelCabTaps];

extern const KelCabResponseTable kelCabResponses;
