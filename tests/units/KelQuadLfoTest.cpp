/*
 * Checks the quadrature oscillator: after setFrequency and setPhase its rotation holds the cosine
 * and sine of one sample's angle, value() tracks the sine of the accumulated phase when
 * renormalise() runs every 64 advances, and renormalise() scales the phasor back to unit length.
 */
#include "KelQuadLfo.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelQuadLfoTest
{
constexpr double kTwoPi = 6.283185307179586;

TEST (KelQuadLfo, FollowsTheSineOfItsPhase)
{
    KelQuadLfo lfo;
    const double sr = 48000.0, hz = 0.27, phi = 1.1;
    lfo.setFrequency (hz, sr);
    lfo.setPhase (phi);
    EXPECT_DOUBLE_EQ (lfo.rotation[0], std::cos (kTwoPi * hz / sr));
    EXPECT_DOUBLE_EQ (lfo.rotation[1], std::sin (kTwoPi * hz / sr));

    // 480000 samples at 48 kHz is ten seconds, checked every 4800 samples.
    for (int n = 0; n < 480000; ++n)
    {
        // The value is read before the sample's advance.
        if (n % 4800 == 0)
            ASSERT_NEAR (lfo.value(), std::sin (phi + kTwoPi * hz * n / sr), 1e-9) << n;
        lfo.advance();
        if (n % 64 == 63)
            lfo.renormalise();
    }
}

TEST (KelQuadLfo, RenormaliseRestoresAUnitPhasor)
{
    KelQuadLfo lfo;
    lfo.setFrequency (1.0, 48000.0);
    lfo.phasor[0] = 3.0;
    lfo.phasor[1] = 4.0;
    lfo.renormalise();
    // The phasor (3, 4) has length 5, so it scales to (0.6, 0.8).
    EXPECT_DOUBLE_EQ (lfo.phasor[0], 0.6);
    EXPECT_DOUBLE_EQ (lfo.phasor[1], 0.8);

    // A zero phasor has no direction and comes back as (1, 0).
    lfo.phasor[0] = lfo.phasor[1] = 0.0;
    lfo.renormalise();
    EXPECT_EQ (lfo.phasor[0], 1.0);
    EXPECT_EQ (lfo.phasor[1], 0.0);
}
} // namespace kelQuadLfoTest
