// Every parameter input of the Kel units that takes a default when its value is not a
// number (and, where its rule says so, when it is infinite): in a booted server the unit
// fed NaN, +inf or -inf there plays what it plays fed the default itself. Signal inputs
// (read as 0) are checked beside each unit; inputs without a default (KelSuperSaw's, KelOsc's
// frequency and width, KelSvf's resonance, KelLadder's signal) end in their unit's reset.

#include "KelUnitTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace kelunittest;

namespace kelNonFiniteDefaultsTest
{
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Which non-finite values take the default: NaN always; the infinities where the rule
// says "not finite", or where an infinity clamps to the default anyway.
enum Takes
{
    nanOnly = 1,
    nanAndMinusInf = 3,
    nanAndPlusInf = 5,
    allThree = 7
};

struct DefaultCase
{
    const char* unit;
    std::vector<float> inputs; // a sounding setting; the input under test is replaced
    int input;
    float defaultValue;
    Takes takes;
};

std::vector<DefaultCase> defaultCases()
{
    const std::vector<float> osc{440.0f, 1.5f, 0.3f, 0.0f};
    const std::vector<float> syncedOsc{440.0f, 1.5f, 0.3f, 700.0f};
    const std::vector<float> bow{220.0f, 0.2f, 0.7f, 0.3f, 0.4f, 5.0f};
    const std::vector<float> cab{0.5f, -0.3f, 1.0f, 0.8f, 0.2f};
    const std::vector<float> fm{440.0f, 2.0f, 3.0f, 0.3f, 7.0f};
    const std::vector<float> wave{220.0f, 1.0f, 0.4f, 0.3f, 0.5f, 0.3f, 5.0f};
    const std::vector<float> svf{0.5f, 800.0f, 0.7f, 0.0f, 2.0f};
    const std::vector<float> ladder{0.5f, 800.0f, 0.5f, 2.0f, 0.0f};
    const std::vector<float> driveOS{0.5f, 3.0f, 2.0f, 0.7f};
    const std::vector<float> modal{0.5f, -0.4f, 330.0f, 0.6f, 0.5f, 0.6f, 0.4f, 0.3f, 0.8f};
    const std::vector<float> body{0.5f, -0.3f, 0.4f, 0.6f, 0.7f, 220.0f};
    const std::vector<float> limit{0.9f, -0.9f, -6.0f, 0.2f, 0.005f};
    const std::vector<float> dyn{0.5f,  -0.4f, 0.5f, 0.5f, -30.0f, 8.0f, 3.0f,
                                 0.01f, 0.3f,  100.0f, 0.6f, 0.2f, 3.0f,  0.8f};
    const std::vector<float> transient{0.5f, -0.4f, 0.6f, -0.3f, 0.8f};
    const std::vector<float> verb{0.5f, -0.4f, 0.3f, 1.0f, 0.7f, 0.6f, 0.01f, 0.6f, 0.5f, 0.4f, 1.0f};
    const std::vector<float> verbMode0{0.5f, -0.4f, 0.3f, 1.0f, 0.7f, 0.6f, 0.01f, 0.6f, 0.5f, 0.4f, 0.0f};
    const std::vector<float> verbMode2{0.5f, -0.4f, 0.3f, 1.0f, 0.7f, 0.6f, 0.01f, 0.6f, 0.5f, 0.4f, 2.0f};
    const std::vector<float> delay{0.5f, -0.4f, 0.01f, 0.015f, 0.6f, 0.5f, 300.0f, 0.5f, 0.5f, 0.3f, 0.4f, 0.7f};
    const std::vector<float> string{0.5f, 330.0f, 1.5f, 0.5f, 0.4f, 0.3f, 0.5f, 0.2f};
    return {
        {"KelOsc", osc, 1, 0.0f, nanAndMinusInf}, // the shape: a sine
        {"KelOsc", syncedOsc, 3, 0.0f, nanAndMinusInf}, // the sync: off
        {"KelBow", bow, 0, 0.0f, allThree},
        {"KelBow", bow, 1, 0.12f, allThree},
        {"KelBow", bow, 2, 0.5f, allThree}, // S = 10.25
        {"KelBow", bow, 3, 0.0f, allThree}, // the noise off
        {"KelBow", bow, 4, 0.0f, allThree},
        {"KelBow", bow, 5, 1.0f, allThree}, // the seed
        {"KelCab", cab, 2, 0.0f, nanAndMinusInf},
        {"KelCab", cab, 3, 0.5f, allThree}, // no tilt
        {"KelCab", cab, 4, 0.5f, allThree},
        {"KelFM", fm, 0, 0.0f, allThree},
        {"KelFM", fm, 1, 1.0f, allThree},
        {"KelFM", fm, 2, 0.0f, allThree},
        {"KelFM", fm, 3, 0.0f, allThree},
        {"KelFM", fm, 4, 0.0f, allThree}, // the seed
        {"KelWave", wave, 0, 440.0f, allThree},
        {"KelWave", wave, 1, 0.0f, nanAndMinusInf},
        {"KelWave", wave, 2, 0.0f, allThree},
        {"KelWave", wave, 3, 0.0f, allThree},
        {"KelWave", wave, 4, 0.0f, allThree},
        {"KelWave", wave, 5, 0.7f, allThree},
        {"KelWave", wave, 6, 1.0f, allThree}, // the seed
        {"KelSvf", svf, 1, 1000.0f, nanOnly},
        {"KelSvf", svf, 3, 0.0f, nanAndMinusInf},
        {"KelSvf", svf, 4, 0.0f, nanAndMinusInf},
        {"KelLadder", ladder, 1, 1000.0f, nanOnly},
        {"KelLadder", ladder, 2, 0.0f, nanAndMinusInf},
        {"KelLadder", ladder, 3, 1.0f, nanOnly},
        {"KelLadder", ladder, 4, 0.0f, nanAndMinusInf},
        {"KelDriveOS", driveOS, 1, 0.0f, allThree},
        {"KelDriveOS", driveOS, 2, 0.0f, allThree},
        {"KelDriveOS", driveOS, 3, 0.0f, allThree},
        {"KelModal", modal, 2, 220.0f, allThree},
        {"KelModal", modal, 3, 0.25f, allThree},
        {"KelModal", modal, 4, 1.0f, allThree},
        {"KelModal", modal, 5, 0.35f, allThree},
        {"KelModal", modal, 6, 0.25f, allThree},
        {"KelModal", modal, 7, 0.0f, allThree},
        {"KelModal", modal, 8, 0.5f, allThree},
        {"KelBody", body, 2, 0.0f, allThree},
        {"KelBody", body, 3, 0.0f, allThree},
        {"KelBody", body, 4, 1.0f, allThree},
        {"KelBody", body, 5, 0.0f, allThree},
        {"KelLimit", limit, 2, -1.0f, nanOnly},
        {"KelLimit", limit, 3, 0.08f, nanOnly},
        {"KelLimit", limit, 4, 0.003f, nanOnly},
        {"KelDyn", dyn, 4, -18.0f, allThree},
        {"KelDyn", dyn, 5, 4.0f, allThree},
        {"KelDyn", dyn, 6, 6.0f, allThree},
        {"KelDyn", dyn, 7, 0.005f, allThree},
        {"KelDyn", dyn, 8, 0.12f, allThree},
        {"KelDyn", dyn, 9, 0.0f, allThree},
        {"KelDyn", dyn, 10, 0.3f, allThree},
        {"KelDyn", dyn, 11, 0.5f, allThree},
        {"KelDyn", dyn, 12, 0.0f, allThree},
        {"KelDyn", dyn, 13, 1.0f, allThree},
        {"KelTransient", transient, 2, 0.0f, allThree},
        {"KelTransient", transient, 3, 0.0f, allThree},
        {"KelTransient", transient, 4, 0.5f, allThree},
        {"KelVerb", verb, 2, 0.6f, nanOnly}, // the mapped size 0.7
        {"KelVerb", verb, 3, 2.0f, nanOnly},
        {"KelVerb", verb, 4, 0.4f, nanOnly},
        {"KelVerb", verb, 5, 1.0f, nanOnly},
        {"KelVerb", verb, 6, 0.0f, nanAndMinusInf},
        {"KelVerb", verb, 7, 0.3f, nanOnly},
        {"KelVerb", verb, 8, 0.0f, nanAndMinusInf}, // mode 1 maps 0 to its early level 0.25, as NaN
        {"KelVerb", verb, 9, 0.0f, nanAndMinusInf},
        {"KelVerb", verb, 10, 0.0f, nanAndMinusInf},
        {"KelVerb", verbMode0, 8, 0.0f, nanAndMinusInf}, // the early level and low cut by mode
        {"KelVerb", verbMode0, 9, 0.0f, nanAndMinusInf},
        {"KelVerb", verbMode2, 8, 0.0f, nanAndMinusInf},
        {"KelVerb", verbMode2, 9, 0.0f, nanAndMinusInf}, // mode 2 maps 0 to its low cut 0.3, as NaN
        {"KelDelay", delay, 2, 0.375f, allThree},
        {"KelDelay", delay, 3, 0.375f, allThree},
        {"KelDelay", delay, 4, 0.42f, allThree},
        {"KelDelay", delay, 5, 0.35f, allThree},
        {"KelDelay", delay, 6, 120.0f, allThree},
        {"KelDelay", delay, 7, 0.25f, allThree},
        {"KelDelay", delay, 8, 0.2f, allThree},
        {"KelDelay", delay, 9, 0.5f, allThree},
        {"KelDelay", delay, 10, 0.0f, allThree},
        {"KelDelay", delay, 11, 0.3f, allThree},
        {"KelString", string, 1, 220.0f, allThree},
        {"KelString", string, 2, 3.0f, allThree},
        {"KelString", string, 3, 0.2f, allThree},
        {"KelString", string, 4, 0.25f, allThree},
        {"KelString", string, 5, 0.15f, allThree},
        {"KelString", string, 6, 0.2f, allThree}, // tension 0.0044
        {"KelString", string, 7, 0.0f, allThree},
    };
}

// Each case plays 30 blocks from construction with the non-finite value and with the
// default side by side. A default that is no float (0.42, 0.0044 = 0.022 x 0.2) reaches
// the unit through its float input a few units in the last place away from the unit's own
// constant, so the two may differ by that much.
TEST (KelNonFiniteDefaults, EveryParameterInputPlaysItsDefault)
{
    UnitServer server;
    int sounding = 0, compared = 0;
    for (const auto& c : defaultCases())
    {
        auto defaults = c.inputs;
        defaults[(size_t) c.input] = c.defaultValue;
        const float values[3] = {nan, -inf, inf};
        for (int v = 0; v < 3; ++v)
        {
            if ((c.takes & (1 << v)) == 0)
                continue;
            auto inputs = c.inputs;
            inputs[(size_t) c.input] = values[v];
            const int32_t a = server.start (c.unit, inputs, 0);
            const int32_t b = server.start (c.unit, defaults, 2);
            const auto out = server.run (30, 4);
            server.free (a);
            server.free (b);
            const std::string what = std::string (c.unit) + " input " + std::to_string (c.input) + " at " +
                                     std::to_string (values[v]);
            const double peak = std::max (peakOf (out[2]), peakOf (out[3]));
            double worst = 0.0;
            for (int ch = 0; ch < 2; ++ch)
                for (size_t n = 0; n < out[(size_t) ch].size(); ++n)
                    worst = std::max (worst, (double) std::abs (out[(size_t) ch][n] - out[(size_t) ch + 2][n]));
            EXPECT_TRUE (allFinite (out[0]) && allFinite (out[1])) << what;
            EXPECT_LE (worst, 1e-5 * peak) << what << ": the default plays a peak of " << peak;
            sounding += peak > 1e-3 ? 1 : 0;
            ++compared;
        }
    }
    RecordProperty ("comparedCases", std::to_string (compared));
    RecordProperty ("soundingCases", std::to_string (sounding));
    EXPECT_GT (sounding, 150);
}
} // namespace kelNonFiniteDefaultsTest
