// The delay line's reads against exact values, and the real-time block sizes that the
// units' layout rules give.

#include "KelDelayLine.h"
#include "KelDelay.h"
#include "KelLimit.h"
#include "KelRealTimeBlock.h"
#include "KelString.h"
#include "KelVerb.h"

#include <SC_Rate.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace kelDelayLineTest
{
    // A line of `size` samples after pushing 0, 1, 4, 9, ... (k squared for k = 0 .. pushes - 1).
    // The cubic read reproduces a quadratic exactly, so a read d behind the newest gives
    // (newest index - d) squared.
    struct SquaresLine
    {
        // Storage starts at -1 so a slot never written is told apart from a pushed square; the
        // line writes into storage, as the storage[7] check below shows.
        SquaresLine (uint64_t size, int pushes) : storage (size, -1.0f)
        {
            line.assign (storage.data(), size);
            for (int k = 0; k < pushes; ++k)
                line.push ((float) (k * k));
            // Index of the last push: with 11 pushes newest is 10 and the newest sample is 100.
            newest = pushes - 1;
        }

        // With 11 pushes, d 1.5 gives (10 - 1.5) squared = 72.25.
        double expected (double d) const { return (newest - d) * (newest - d); }

        std::vector<float> storage;
        KelDelayLine line;
        int newest;
    };

    TEST (KelDelayLine, CubicReadIsExactOnWholeAndFractionalDelays)
    {
        // 11 pushes into 8 slots: the reads cross the wrap; 6 pushes: they do not.
        for (const int pushes : { 6, 11 })
        {
            const SquaresLine s (8, pushes);
            for (const double d : { 1.0, 1.25, 1.5, 2.0, 2.75, 3.0, 4.5, 5.0 })
            {
                // With 6 pushes d 4.5 and 5.0 are skipped; with 11 every delay is read.
                if (std::floor (d) + 2 > pushes - 1) // y3 would be a slot never written
                    continue;
                // Compared with EXPECT_EQ, so the cubic read must match without rounding
                // tolerance.
                EXPECT_EQ (s.line.readCubic (d), s.expected (d)) << pushes << " pushes, d " << d;
            }
        }
    }

    TEST (KelDelayLine, CubicReadClampsAtBothEnds)
    {
        const SquaresLine s (8, 11); // size - 3 = 5
        struct Case
        {
            double d, sameAs;
        };
        // Delays below 1, NaN among them, read as 1; delays above size - 3, infinity among them,
        // read as 5: 0.3 is clamped rather than interpolated.
        const Case cases[] = {
            { 0.3, 1.0 },
            { 0.0, 1.0 },
            { -7.0, 1.0 },
            { std::numeric_limits<double>::quiet_NaN(), 1.0 },
            { 5.5, 5.0 },
            { 100.0, 5.0 },
            { std::numeric_limits<double>::infinity(), 5.0 },
        };
        for (const auto& c : cases)
            EXPECT_EQ (s.line.readCubic (c.d), s.expected (c.sameAs)) << c.d;
    }

    TEST (KelDelayLine, NewestSampleSitsBehindTheWriteSlot)
    {
        const SquaresLine full (8, 8); // write wrapped to 0: the newest is in the last slot
        EXPECT_EQ (full.line.write, 0u);
        EXPECT_EQ (full.storage[7], 49.0f);
        // behind(k) counts back from the newest: 0 gives 7 squared, 7 gives the first push.
        EXPECT_EQ (full.line.behind (0), 49.0f);
        EXPECT_EQ (full.line.behind (7), 0.0f);

        const SquaresLine wrapped (8, 11);
        // 11 pushes into 8 slots leave write at 11 mod 8 = 3.
        EXPECT_EQ (wrapped.line.write, 3u);
        EXPECT_EQ (wrapped.line.behind (0), 100.0f);
        EXPECT_EQ (wrapped.line.behind (7), 9.0f); // the oldest, at the write slot
    }

    TEST (KelDelayLine, LinearReadStartsAtTheNewestAndClamps)
    {
        const SquaresLine s (8, 11); // newest 100, then 81, 64, ...
        struct Case
        {
            double d, value;
        };
        // The linear read clamps to 0..size - 2: 0.5 lies halfway from 100 to 81, giving 90.5;
        // 2.25 gives 64 + 0.25 x (49 - 64); 6 and 9 both give 4 squared, and -1 gives the newest.
        const Case cases[] = {
            { 0.0, 100.0 },  { 0.5, 90.5 }, { 1.0, 81.0 }, { 2.25, 64.0 - 0.25 * 15.0 },
            { -1.0, 100.0 }, { 6.0, 16.0 }, { 9.0, 16.0 },
        };
        for (const auto& c : cases)
            EXPECT_EQ (s.line.readLinear (c.d), c.value) << c.d;
    }

    TEST (KelDelayLine, ClearZeroesTheSamplesAndTheWriteSlot)
    {
        SquaresLine s (8, 11);
        // Clear also overwrites the -1 fill, so every slot is zero afterwards.
        s.line.clear();
        EXPECT_EQ (s.line.write, 0u);
        for (const float v : s.storage)
            EXPECT_EQ (v, 0.0f);
    }

    TEST (KelRealTimeBlock, PiecesStartOnSixteenByteBoundaries)
    {
        KelBlockLayout layout;
        // Each offset is rounded up to a multiple of 16: 132 ends the first piece at byte 132, so
        // the second starts at 144; 276 rounds to 288; 304 is already aligned.
        EXPECT_EQ (layout.add (132), 0u);
        EXPECT_EQ (layout.add (132), 144u);
        EXPECT_EQ (layout.add (16), 288u);
        EXPECT_EQ (layout.add (4), 304u);
        EXPECT_EQ (layout.end, 308u); // no padding after the last piece

        // A carve that needs more than the block fails and places nothing past it.
        std::vector<char> block (300);
        // 33 floats take bytes 0 to 131; 40 more floats (160 bytes) would start at the aligned 144
        // and end at 304, past the 300-byte block, while unaligned at 132 they would have fitted.
        KelBlockCarver carver (block.data(), block.size());
        EXPECT_EQ (carver.take<float> (33), reinterpret_cast<float*> (block.data()));
        EXPECT_TRUE (carver.fits());
        EXPECT_EQ (carver.take<float> (40), nullptr);
        EXPECT_FALSE (carver.fits());
    }

    TEST (KelRealTimeBlock, KelLimitLengthsAndBytes)
    {
        struct Case
        {
            double rate, lookAhead;
            int32 n, e, f;
            uint64_t bytes;
        };
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        // 0.003 s gives 144 samples at 48 kHz and 132 at 44.1 kHz (132.3); NaN behaves as 0.003;
        // zero and negative look-aheads give lengths of 1; 0.2 s and infinity give the same
        // lengths and bytes as 0.1 s.
        const Case cases[] = {
            { 48000.0, 0.003, 144, 73, 72, 3152 },     { 44100.0, 0.003, 132, 67, 66, 2904 },
            { 48000.0, nan, 144, 73, 72, 3152 },       { 48000.0, 0.0, 1, 1, 1, 340 },
            { 44100.0, -0.5, 1, 1, 1, 340 },           { 96000.0, -inf, 1, 1, 1, 340 },
            { 48000.0, 0.1, 4800, 2401, 2400, 96272 }, { 48000.0, 0.2, 4800, 2401, 2400, 96272 },
            { 48000.0, inf, 4800, 2401, 2400, 96272 },
        };
        for (const auto& c : cases)
        {
            const KelLimitLengths l = KelLimit_lengths (c.rate, c.lookAhead);
            EXPECT_EQ (l.n, c.n) << c.rate << " " << c.lookAhead;
            EXPECT_EQ (l.e, c.e) << c.rate << " " << c.lookAhead;
            EXPECT_EQ (l.f, c.f) << c.rate << " " << c.lookAhead;
            EXPECT_EQ (KelLimit_memSize (c.rate, c.lookAhead), c.bytes) << c.rate << " " << c.lookAhead;
        }
    }
    TEST (KelRealTimeBlock, LineLengthsAndBytesOfTheReverbDelayAndString)
    {
        struct Case
        {
            double rate;
            uint64_t pre, diffuser[4], feedback, verbBytes;
            uint64_t delayLine, delayBytes;
            uint64_t stringLine, pickupLine, stringBytes;
        };
        // 0.55 x 48000 / 20 lies just above 1320 in double precision: its ceiling is 1321.
        const Case cases[] = {
            { 48000.0, 14404, { 388, 628, 1013, 1637 }, 7266, 465304, 96151, 769212, 2416, 1337, 24676 },
            { 44100.0, 13234, { 357, 578, 931, 1504 }, 6676, 427552, 88340, 706720, 2221, 1229, 22708 },
        };
        // Each length and byte count is compared exactly at both rates.
        for (const auto& c : cases)
        {
            const KelVerbLengths v = KelVerb_lengths (c.rate);
            EXPECT_EQ (v.pre, c.pre) << c.rate;
            for (int s = 0; s < 4; ++s)
                EXPECT_EQ (v.diffuser[s], c.diffuser[s]) << c.rate << " stage " << s;
            EXPECT_EQ (v.feedback, c.feedback) << c.rate;
            EXPECT_EQ (KelVerb_memSize (c.rate), c.verbBytes) << c.rate;

            EXPECT_EQ (KelDelay_lineLength (c.rate), c.delayLine) << c.rate;
            EXPECT_EQ (KelDelay_memSize (c.rate), c.delayBytes) << c.rate;

            const KelStringLengths s = KelString_lengths (c.rate);
            EXPECT_EQ (s.string, c.stringLine) << c.rate;
            EXPECT_EQ (s.pickup, c.pickupLine) << c.rate;
            EXPECT_EQ (KelString_memSize (c.rate), c.stringBytes) << c.rate;
        }
    }
    TEST (KelRealTimeBlock, ServerRateOfOneOrLessComputesAt48k)
    {
        struct Case
        {
            double serverRate, used;
        };
        // Server rates of 1 or less, zero and negative ones included, compute at 48 kHz; 1.5 is
        // above 1 and is used as it stands.
        const Case cases[] = {
            { 1.0, 48000.0 }, { 0.0, 48000.0 }, { -44100.0, 48000.0 }, { 1.5, 1.5 }, { 44100.0, 44100.0 }
        };
        for (const auto& c : cases)
        {
            Rate rate{};
            rate.mSampleRate = c.serverRate;
            // Only mRate is set, pointing at a Rate whose mSampleRate carries the case; every
            // other field is value-initialised.
            Unit unit{};
            unit.mRate = &rate;
            EXPECT_EQ (kelRealTimeUnitRate (&unit), c.used) << c.serverRate;
        }
    }
} // namespace kelDelayLineTest
