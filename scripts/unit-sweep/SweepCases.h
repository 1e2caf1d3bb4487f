#pragma once

#include "SweepCase.h"

#include <cstdint>
#include <string>
#include <vector>

/** The buffers every case can reach, by their number in the world. */
namespace SweepBuffers
{
    constexpr int ordinary = 0;     ///< 2048 frames, one channel: what a buffer input takes ordinarily
    constexpr int firstSized = 1;   ///< 1, 2, 3, 7, 44100 and 48000 frames, one channel
    constexpr int numSized = 6;
    constexpr int missing = 7;      ///< never allocated
    constexpr int spectrumA = 8;    ///< 256 frames: where the ordinary FFTs write
    constexpr int spectrumB = 9;
    constexpr int firstMultiChannel = 10; ///< 1024 frames of 1 to 17 channels
    constexpr int maxChannels = 17;
    constexpr int count = firstMultiChannel + maxChannels;

    extern const int sizedFrames[numSized];
    constexpr int ordinaryFrames = 2048;
    constexpr int spectrumFrames = 256;
    constexpr int multiChannelFrames = 1024;
} // namespace SweepBuffers

struct SweepOptions
{
    uint32_t seed = 1;
    int pairs = 4000;        ///< seeded pairs of hostile inputs
    bool everyRate = false;  ///< hostile values at every rate a unit runs at, not only its first
    std::string unit;        ///< only this unit, when not empty
    std::string after;       ///< only the units whose names sort after this one, when not empty
    bool pairsOnly = false;  ///< only the seeded pairs
};

/** Every case of a sweep, in a fixed order for a seed: each unit's ordinary use at each of its
    rates; each input at each hostile value in each form; each buffer input at each buffer;
    each output count from 1 to 17 and input count past the fixed ones where the unit takes
    a variable count; the seeded pairs of hostile inputs.
*/
std::vector<SweepCase> makeSweepCases (const std::vector<SweepUnit>& units, const SweepOptions& options);

/** Whether the unit named @p unitName is an operator (or a sum of them), which runs at the
    rate of its first input: the front end puts the fastest first. */
bool runsAtItsFirstInputsRate (const std::string& unitName);
