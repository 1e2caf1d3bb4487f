// The driver step through a booted server: staged outputs, untouched buses, bundle
// offsets and the delay-locked loop.
#include "ServerTestSupport.h"

#include "engine/SC_PluginAudioDriver.h"

#include <SC_World.h>
#include <gtest/gtest.h>

#include <cmath>

using namespace servertest;

namespace
{
    constexpr double twoPi = 6.283185307179586;

    class BootedServer : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE (sineDefinition().writeToFile (definitions.child ("sine.scsyndef")));
            serverRoot (processor).setProperty (StateIds::srvSynthDefPath, juce::String (definitions.path()), nullptr);
            processor.prepareToPlay (48000.0, 512);
            ASSERT_NE (processor.getWorld(), nullptr);
        }

        int32_t startSine (int32_t nodeID, std::vector<ControlSetting> settings = {})
        {
            const juce::ScopedLock lock (processor.getServerLock());
            return processor.getServerHandle().newSynth ("sine", nodeID, 1, settings.data(), (int) settings.size());
        }

        TempFolder definitions;
        SindralAudioProcessor processor;
    };
} // namespace

TEST_F (BootedServer, SineSynthGivesItsSignalOnTheOutputStaging)
{
    ASSERT_EQ (startSine (1000), 1000);

    const auto left = runBlocks (processor, 8, 0);
    double largestError = 0.0, peak = 0.0;

    for (size_t n = 0; n < left.size(); ++n)
    {
        const double expected = 0.1 * std::sin (twoPi * 440.0 * (double) n / 48000.0);
        largestError = std::max (largestError, std::abs (left[n] - expected));
        peak = std::max (peak, (double) std::abs (left[n]));
    }

    EXPECT_LT (largestError, 1e-5);
    EXPECT_NEAR (peak, 0.1, 1e-3);

    for (float sample : runBlocks (processor, 1, 1))
        EXPECT_EQ (sample, 0.0f);
}
