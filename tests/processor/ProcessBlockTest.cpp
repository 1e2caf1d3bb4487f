/*
 * Tests the processor's audio path from host buffer to host buffer. Host blocks of any size are
 * staged into 64-sample server blocks, so a pass-through graph returns its input exactly 64
 * samples late. An output pass then applies the gain, zeroes and counts non-finite samples, and
 * limits the result to ±4. Helpers build two tiny definitions, install either one as synth 1001,
 * and push vectors through processBlock in cycling block sizes, while referencePass restates the
 * output pass sample by sample for a bit-exact comparison. Further tests cover bypass, start
 * alignment on the host timeline, transport and bus-parameter writes into control buses, bus
 * layout changes, the MIDI limit, trace reports and the floating-point control word.
 */
#include "SindralAudioProcessor.h"
#include "support/StateBuilder.h"
#include "support/TestPatches.h"

#include <SC_World.h>

#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>

namespace processBlockTest
{
    using W = SynthDefWriter;
    // The delay, in samples, between a host input sample and the server output computed from it.
    // It equals the server block size that the bypass test's loop count implies.
    constexpr int latency = 64;

    // Out.ar(0, In.ar(8, 2)): the first two input buses straight to the outputs.
    SynthDefWriter passThrough()
    {
        W def ("through");
        const int in = def.addUnit ("In", W::audio, { def.constant (8.0f) }, 2);
        def.addUnit ("Out", W::audio, { def.constant (0.0f), W::output (in, 0), W::output (in, 1) }, 0);
        return def;
    }

    // Out.ar(0, SinOsc.ar(0, pi / 2) * 0.5): 0.5 from the first sample on.
    SynthDefWriter constantHalf()
    {
        W def ("half");
        // Frequency 0 with phase pi/2 holds the oscillator at cos 0 = 1. The product is therefore
        // a steady 0.5 that is easy to tell apart from the silent first 64 samples.
        const int osc = def.addUnit ("SinOsc", W::audio, { def.constant (0.0f), def.constant (1.5707964f) }, 1);
        const int half = def.addUnit ("BinaryOpUGen", W::audio, { W::output (osc), def.constant (0.5f) }, 1, W::multiply);
        def.addUnit ("Out", W::audio, { def.constant (0.0f), W::output (half), W::output (half) }, 0);
        return def;
    }

    // Restores the state before preparing, so prepareToPlay installs synth 1001 right away.
    void prepareWith (SindralAudioProcessor& processor, const SynthDefWriter& def)
    {
        StateBuilder state;
        state.addSynth (1001, def);
        const auto blob = state.toBlob();
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        processor.prepareToPlay (48000.0, 512);
        // Also sets the rate the processor reports; the gain test later replaces it with 600 to
        // time its trace report.
        processor.setRateAndBufferSizeDetails (48000.0, 512);
    }

    /** Feeds @p input through the processor in host blocks cycling through @p blockSizes,
        channel 0 and 1 alike; returns output channel 0.
    */
    std::vector<float> runThrough (SindralAudioProcessor& processor, const std::vector<float>& input,
                                   const std::vector<int>& blockSizes)
    {
        std::vector<float> output;
        size_t pos = 0;
        juce::MidiBuffer midi;

        for (size_t b = 0; pos < input.size(); ++b)
        {
            // The size cycles through the pattern and is cut to what is left. A 0 in the pattern
            // gives an empty host block, which is passed to processBlock like any other.
            const int n = (int) std::min<size_t> ((size_t) blockSizes[b % blockSizes.size()], input.size() - pos);
            // Eight channels, cleared first, so only channels 0 and 1 carry the input and the rest
            // are silence.
            juce::AudioBuffer<float> buffer (8, n);
            buffer.clear();

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    buffer.setSample (ch, i, input[pos + (size_t) i]);

            processor.processBlock (buffer, midi);
            // Only channel 0 is kept, exactly n samples per block, so output lines up with input
            // sample for sample.
            output.insert (output.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
            pos += (size_t) n;
        }

        return output;
    }

    std::vector<float> ramp (size_t length)
    {
        std::vector<float> samples (length);

        // Each value is (i + 1) / 8192, so no sample is zero and any shift shows. For the lengths
        // used here each value is also a multiple of 2^-13 below 2, so it is exact in float and
        // survives a pass-through unchanged for ASSERT_EQ.
        for (size_t i = 0; i < length; ++i)
            samples[i] = (float) (i + 1) / 8192.0f;

        return samples;
    }

    using Channels = std::vector<std::vector<float>>;

    /** Feeds @p inputs, one vector per host channel, through the processor in host blocks
        cycling through @p blockSizes; returns every channel of the output.
    */
    Channels runChannels (SindralAudioProcessor& processor, const Channels& inputs, const std::vector<int>& blockSizes)
    {
        Channels outputs (inputs.size());
        // The first channel sets the length. Every other input vector must be at least as long,
        // since copy_n reads n samples from each one.
        const size_t length = inputs.front().size();
        juce::MidiBuffer midi;

        for (size_t b = 0, pos = 0; pos < length; ++b)
        {
            const int n = (int) std::min<size_t> ((size_t) blockSizes[b % blockSizes.size()], length - pos);
            // The buffer has exactly as many channels as there are inputs, so the processor sees
            // the caller's channel count.
            juce::AudioBuffer<float> buffer ((int) inputs.size(), n);

            for (size_t ch = 0; ch < inputs.size(); ++ch)
                std::copy_n (inputs[ch].begin() + (long) pos, n, buffer.getWritePointer ((int) ch));

            processor.processBlock (buffer, midi);

            for (size_t ch = 0; ch < inputs.size(); ++ch)
                outputs[ch].insert (outputs[ch].end(), buffer.getReadPointer ((int) ch),
                                    buffer.getReadPointer ((int) ch) + n);

            pos += (size_t) n;
        }

        return outputs;
    }

    // What the reference pass yields: the processed channels, how many samples were zeroed as
    // non-finite, and the largest magnitude left after the limit, which the trace report prints.
    struct PassResult
    {
        Channels channels;
        int nonFinite = 0;
        float peak = 0.0f;
    };

    /** The output pass one sample at a time, as plainly as it can be put: the gain, then a
        sample whose magnitude is not at most FLT_MAX becomes 0 and is counted, then the
        limit to +-4. It runs under the control word processBlock sets (flush-to-zero and
        denormals-are-zero), which decides what the gain does to denormals.
    */
    PassResult referencePass (Channels channels, float gain)
    {
        // The caller's control word is saved and restored at the end, so the reference leaves the
        // test's floating-point mode as it found it.
        const unsigned int saved = _mm_getcsr();
        // Setting these bits makes a denormal input read as zero. So denorm_min times 0.5 comes
        // out as 0 here, matching what the doc comment says processBlock does.
        _mm_setcsr (saved | 0x8040u);
        PassResult result;

        // The channels arrive by value, so the staged vectors the caller holds stay untouched.
        for (auto& channel : channels)
        {
            for (float& sample : channel)
            {
                float s = sample * gain;

                // The negated comparison catches NaN, for which every comparison is false, as well
                // as ±infinity. With gain 2, 2e38 becomes infinity and is zeroed and counted,
                // while 1.7e38 gives 3.4e38, still at most FLT_MAX, and is limited to 4.
                if (! (std::fabs (s) <= FLT_MAX))
                {
                    s = 0.0f;
                    ++result.nonFinite;
                }
                else if (s > 4.0f)
                {
                    s = 4.0f;
                }
                else if (s < -4.0f)
                {
                    s = -4.0f;
                }

                sample = s;
                // The peak is taken after the limit, so it is at most 4.
                result.peak = std::max (result.peak, std::fabs (s));
            }
        }

        _mm_setcsr (saved);
        result.channels = std::move (channels);
        return result;
    }

    uint32_t bitsOf (float sample)
    {
        uint32_t bits;
        // memcpy copies the bit pattern, which tells -0 from 0 and one NaN from another where
        // float == cannot.
        std::memcpy (&bits, &sample, sizeof (bits));
        return bits;
    }

    /** A normalised value set the way a host's wrapper sets it, without telling listeners. */
    void setAsAHostDoes (juce::AudioProcessorParameter& parameter, float normalised)
    {
        // setValue changes the stored value without the notification that setValueNotifyingHost
        // sends. Tests using this helper show that the processor picks up the change at the next
        // block without any listener call.
        parameter.setValue (normalised);
    }

    // A play head fixed at one sample position and 90 bpm. ppq and signature stay empty until a
    // test sets them, which lets the transport test see what an absent field leaves on its bus.
    class FixedPlayHead : public juce::AudioPlayHead
    {
    public:
        explicit FixedPlayHead (int64_t time) : timeInSamples (time) {}

        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setTimeInSamples (timeInSamples);
            info.setIsPlaying (playing);
            info.setBpm (90.0);
            // Passing an empty Optional leaves the position without that field.
            info.setPpqPosition (ppq);
            info.setTimeSignature (signature);
            return info;
        }

        // Public fields, so a test can change the position between blocks.
        int64_t timeInSamples;
        bool playing = true;
        juce::Optional<double> ppq;
        juce::Optional<juce::AudioPlayHead::TimeSignature> signature;
    };

    TEST (ProcessBlock, OutputIsTheInputPathExactly64SamplesLateForAnyBlockSizes)
    {
        // The patterns cover one server block, sizes that do not divide 64, single samples, blocks
        // much larger than 64, and a mix that includes an empty block. Each pattern gets a fresh
        // processor.
        const std::vector<std::vector<int>> blockPatterns = { { 64 },  { 100 },  { 1 },
                                                              { 512 }, { 4096 }, { 37, 0, 100, 5, 64 } };

        for (const auto& pattern : blockPatterns)
        {
            SCOPED_TRACE (pattern.front());
            SindralAudioProcessor processor;
            prepareWith (processor, passThrough());

            const auto input = ramp (5000);
            const auto output = runThrough (processor, input, pattern);

            for (size_t i = 0; i < output.size(); ++i)
            {
                // The first 64 output samples are zero, and sample i then equals input i - 64
                // exactly, whatever the pattern.
                const float expected = i < latency ? 0.0f : input[i - latency];
                ASSERT_EQ (output[i], expected) << "sample " << i;
            }
        }
    }

    TEST (ProcessBlock, BypassedBlocksGiveTheInput64SamplesLateAndTheServerGoesOn)
    {
        // The server adds 0.5 to the input; bypassed, the host gets the input alone, as late,
        // and either way across every switch. The server runs its blocks all along.
        StateBuilder state;
        state.addSynth (1001, passThrough());
        state.addSynth (1002, constantHalf());
        SindralAudioProcessor processor;
        const auto blob = state.toBlob();
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        // Host blocks of 100 samples do not divide into 64-sample server blocks, so bypass
        // switches fall in the middle of a server block.
        processor.prepareToPlay (48000.0, 100);
        processor.setRateAndBufferSizeDetails (48000.0, 100);
        // The driver's loop count shows how many server blocks have run.
        const auto* driver = SC_PluginAudioDriver::of (processor.getWorld());
        ASSERT_NE (driver, nullptr);
        const int blocksBefore = driver->getLoopUpdateCount();

        constexpr int n = 100, numBlocks = 14;
        const bool bypassed[numBlocks] = { true, false, false, true, true,  true, false,
                                           true, false, false, true, false, true, false };
        const auto input = ramp ((size_t) (n * numBlocks));
        Channels output (2);
        juce::MidiBuffer midi;

        for (int b = 0; b < numBlocks; ++b)
        {
            juce::AudioBuffer<float> buffer (2, n);

            for (int ch = 0; ch < 2; ++ch)
                std::copy_n (input.begin() + b * n, n, buffer.getWritePointer (ch));

            if (bypassed[b])
                processor.processBlockBypassed (buffer, midi);
            else
                processor.processBlock (buffer, midi);

            for (int ch = 0; ch < 2; ++ch)
                output[(size_t) ch].insert (output[(size_t) ch].end(), buffer.getReadPointer (ch),
                                            buffer.getReadPointer (ch) + n);
        }

        for (size_t ch = 0; ch < 2; ++ch)
        {
            for (size_t j = 0; j < input.size(); ++j)
            {
                const float late = j < latency ? 0.0f : input[j - latency];
                // From sample 64 on, the server path is the late input plus constantHalf's 0.5;
                // before that, both paths give zero.
                const float server = j < latency ? 0.0f : late + 0.5f;
                // Which path an output sample follows depends on the host block it leaves in, j /
                // n, not on when its input arrived.
                ASSERT_NEAR (output[ch][j], bypassed[j / n] ? late : server, 1.0e-6f)
                    << "channel " << ch << ", sample " << j;
            }
        }

        // 1400 samples give 21 server blocks, since 21 × 64 = 1344 ≤ 1400 < 22 × 64 = 1408,
        // whether blocks were bypassed or not.
        EXPECT_EQ (driver->getLoopUpdateCount() - blocksBefore, n * numBlocks / 64);
    }

    TEST (ProcessBlock, NonFiniteSamplesBecomeZeroAndTheRestIsLimitedTo4)
    {
        SindralAudioProcessor processor;
        prepareWith (processor, passThrough());

        const float values[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 5.0f,
                                 -7.5f, 3.5f };
        const float expected[] = { 0.0f, 0.0f, 4.0f, -4.0f, 3.5f };

        // The five values go first, followed by zeros up to 69 samples, and the vector then grows
        // to 133. The values therefore come out at samples 64 to 68, inside the run.
        std::vector<float> input (latency + 5, 0.0f);
        std::copy (std::begin (values), std::end (values), input.begin());
        input.resize (2 * latency + 5, 0.0f);

        // The count accumulates over the processor's life, so the test takes a difference.
        const int before = processor.getNonFiniteCount();
        const auto output = runThrough (processor, input, { 64 });

        // NaN and infinity become 0, 5 and -7.5 are limited to 4 and -4, and 3.5 passes unchanged.
        for (size_t i = 0; i < 5; ++i)
            EXPECT_EQ (output[latency + i], expected[i]) << i;

        // Both channels carry the two non-finite samples.
        EXPECT_EQ (processor.getNonFiniteCount() - before, 4);
    }

    TEST (ProcessBlock, OutputPassEqualsAScalarReferenceBitForBitForEveryGainAndChannelCount)
    {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float inf = std::numeric_limits<float>::infinity();
        const float denormal = std::numeric_limits<float>::denorm_min();
        // Values at and just past the ±4 limit and FLT_MAX, values that overflow only for gains
        // above 1, normal and denormal values at the smallest sizes, signed zeros and ordinary
        // values.
        const std::vector<float> specials = { nan,
                                              -nan,
                                              inf,
                                              -inf,
                                              5.0f,
                                              -7.5f,
                                              4.0f,
                                              -4.0f,
                                              std::nextafter (4.0f, 5.0f),
                                              std::nextafter (-4.0f, -5.0f),
                                              3.9999998f,
                                              FLT_MAX,
                                              -FLT_MAX,
                                              2e38f,
                                              -2e38f,
                                              1.7e38f,
                                              FLT_MIN,
                                              -FLT_MIN,
                                              denormal,
                                              -denormal,
                                              1e-39f,
                                              -1e-39f,
                                              0.0f,
                                              -0.0f,
                                              0.25f,
                                              -1.5f,
                                              2.5f,
                                              -2.125f,
                                              1e-30f,
                                              0.999f };

        struct Case
        {
            const char* description;
            float gain;
            int numChannels;
            // Enables every bus of the processor before preparing, not just the main ones.
            bool allBuses;
            std::vector<int> blockSizes;
        };

        // The graph sends input channels 0 and 1 to output channels 0 and 1; every other
        // channel of the buffer carries no output, whatever the host passed in on it.
        const Case cases[] = {
            { "gain 1, stereo buffer", 1.0f, 2, false, { 64 } },
            { "gain 0, odd block sizes", 0.0f, 2, false, { 100, 37, 5 } },
            { "gain 0.5, 8 channels, main buses only", 0.5f, 8, false, { 600 } },
            { "gain 2, all buses", 2.0f, 8, true, { 37 } },
            { "gain 1.37, more channels than staging outputs", 1.37f, 10, true, { 64, 1, 13 } },
            { "gain 0.8, mono buffer", 0.8f, 1, false, { 100 } },
            { "gain 1, 3 channels, all buses", 1.0f, 3, true, { 5, 100 } },
            { "a gain that is not a number", nan, 8, false, { 64 } },
        };

        // The trace report comes once, after the last block, at this host rate.
        constexpr int length = 600;

        // Each case runs once without tracing and once with it.
        for (const bool tracing : { false, true })
        {
            for (const auto& c : cases)
            {
                SCOPED_TRACE (juce::String (c.description) + (tracing ? ", tracing" : ""));

                // The variable is set only while the processor is constructed and unset right
                // after, so tracing is fixed when the processor is made.
                if (tracing)
                    setenv ("KELDRA_VST_TRACE", "1", 1);

                SindralAudioProcessor processor;
                unsetenv ("KELDRA_VST_TRACE");

                if (c.allBuses)
                    processor.enableAllBuses();

                prepareWith (processor, passThrough());
                // A rate of 600 matches the 600 samples fed in, so a traced run reports exactly
                // once.
                processor.setRateAndBufferSizeDetails ((double) length, 512);
                auto* gainParameter = processor.getGainParameter();
                // A NaN is stored as the normalised value directly; any other gain goes through
                // the parameter's range.
                gainParameter->setValueNotifyingHost (std::isnan (c.gain) ? nan
                                                                          : gainParameter->convertTo0to1 (c.gain));
                // The gain is read back after the range has snapped it, so the reference
                // multiplies by the value the processor really holds rather than by c.gain.
                const float gain = processor.getGainParameter()->get();
                ASSERT_EQ (std::isnan (gain), std::isnan (c.gain));

                // Channel 0 gets the special values then a ramp past the limit, channel 1 the
                // same backwards, the others values that must not come out.
                Channels inputs ((size_t) c.numChannels, std::vector<float> (length, nan));

                for (int i = 0; i < length; ++i)
                    inputs[0][(size_t) i] =
                        i < (int) specials.size() ? specials[(size_t) i] : (float) (i - 300) / 32.0f;

                if (c.numChannels > 1)
                    inputs[1].assign (inputs[0].rbegin(), inputs[0].rend());

                // staged is what the graph hands to the output pass. It is zero everywhere except
                // channels 0 and 1, which carry their input 64 samples late, so the last 64 input
                // samples never come out within 600.
                Channels staged ((size_t) c.numChannels, std::vector<float> (length, 0.0f));

                for (size_t ch = 0; ch < std::min<size_t> (2, staged.size()); ++ch)
                    std::copy_n (inputs[ch].begin(), length - latency, staged[ch].begin() + latency);

                // With a NaN gain every staged sample, zeros included, becomes NaN, so every
                // sample is zeroed and counted.
                const auto expected = referencePass (staged, gain);
                const int before = processor.getNonFiniteCount();
                const auto outputs = runChannels (processor, inputs, c.blockSizes);

                for (size_t ch = 0; ch < outputs.size(); ++ch)
                    for (size_t i = 0; i < (size_t) length; ++i)
                        ASSERT_EQ (bitsOf (outputs[ch][i]), bitsOf (expected.channels[ch][i]))
                            << "channel " << ch << " sample " << i << ": " << outputs[ch][i] << " for "
                            << expected.channels[ch][i];

                EXPECT_EQ (processor.getNonFiniteCount() - before, expected.nonFinite);

                if (tracing)
                {
                    const auto peak = juce::String::formatted ("] peak %.6f,", (double) expected.peak);
                    int reports = 0;

                    for (const auto& line : processor.getLogger().getLines())
                        if (line.contains ("] peak "))
                            reports += line.contains (peak) ? 1 : 100;

                    EXPECT_EQ (reports, 1) << peak;
                }
            }
        }
    }

    TEST (ProcessBlock, AClearedBufferGetsTheServerOutputOnItsChannelsAndZerosOnTheOthers)
    {
        SindralAudioProcessor processor;
        // All buses are enabled, so the buffer's 10 channels all take part.
        processor.enableAllBuses();
        prepareWith (processor, constantHalf());
        juce::MidiBuffer midi;

        for (const int n : { 100, 64, 4096 })
        {
            SCOPED_TRACE (n);
            juce::AudioBuffer<float> buffer (10, n);
            buffer.clear();
            processor.processBlock (buffer, midi);

            // The oscillator's table gives 0.5 to within a rounding step.
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                for (int i = 0; i < n; ++i)
                    ASSERT_NEAR (buffer.getSample (ch, i), ch < 2 && (n != 100 || i >= latency) ? 0.5f : 0.0f, 1e-6f)
                        << "channel " << ch << " sample " << i;
        }
    }

    TEST (ProcessBlock, GainZeroSilencesButStillCountsNonFiniteSamples)
    {
        SindralAudioProcessor processor;
        prepareWith (processor, passThrough());
        processor.getGainParameter()->setValueNotifyingHost (0.0f);

        std::vector<float> input (3 * latency, 0.25f);
        // The infinity at sample 10 is on both channels and leaves 64 samples later. Times gain 0
        // it becomes NaN, so it is zeroed and counted once per channel, 2 in all, while finite
        // samples give 0.
        input[10] = std::numeric_limits<float>::infinity();
        const auto output = runThrough (processor, input, { 64 });

        for (const float sample : output)
            ASSERT_EQ (sample, 0.0f);

        EXPECT_EQ (processor.getNonFiniteCount(), 2);
    }

    TEST (ProcessBlock, PlaybackStartRealignsServerBlocksOnTheHostTimeline)
    {
        struct Case
        {
            const char* description;
            bool withPlayHead;
            int64_t start;
            // Index of the first nonzero output sample.
            size_t firstSound;
        };

        // With the phase of sample 100 (36 within its block) the first block runs after 28 samples.
        const Case cases[] = {
            { "no play head", false, 0, 64 },
            { "playing from 0", true, 0, 64 },
            { "playing from 100", true, 100, 28 },
            { "playing from -28", true, -28, 28 },
        };

        // A start of -28 lies 36 samples past the boundary at -64, the same phase as 100, so it
        // also gives 28. A start at 0, or no play head at all, keeps the first block ending after
        // 64.
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.description);
            SindralAudioProcessor processor;
            FixedPlayHead head (c.start);

            if (c.withPlayHead)
                processor.setPlayHead (&head);

            prepareWith (processor, constantHalf());
            const auto output = runThrough (processor, std::vector<float> (512, 0.0f), { 512 });

            size_t first = 0;
            while (first < output.size() && output[first] == 0.0f)
                ++first;

            EXPECT_EQ (first, c.firstSound);
            // However the start was aligned, the graph's steady 0.5 is reached by the end of the
            // run.
            EXPECT_FLOAT_EQ (output.back(), 0.5f);
        }
    }

    TEST (ProcessBlock, TransportReachesBuses64To67OnlyWithAPlayHead)
    {
        SindralAudioProcessor processor;
        prepareWith (processor, passThrough());
        // Buses 64 to 67 hold tempo, quarter-note position, playing flag and time-signature
        // numerator, in that order.
        float* const buses = processor.getWorld()->mControlBus + 64;
        const auto transport = [&] { return std::vector<float> (buses, buses + 4); };

        // Without a play head the buses keep what they hold; with one, each takes what the
        // position has: tempo, quarter notes, playing and the numerator.
        const float markers[] = { -1.0f, -2.0f, -3.0f, -4.0f };
        // Marker values show which buses a block writes.
        std::copy (std::begin (markers), std::end (markers), buses);
        runThrough (processor, std::vector<float> (64, 0.0f), { 64 });
        EXPECT_EQ (transport(), (std::vector<float>{ -1.0f, -2.0f, -3.0f, -4.0f }));

        FixedPlayHead head (48000);
        processor.setPlayHead (&head);
        runThrough (processor, std::vector<float> (64, 0.0f), { 64 });
        // Playing from sample 48000 with no ppq and no signature: tempo 90 and playing 1 are
        // written, while the two empty fields leave -2 and -4 in place.
        EXPECT_EQ (transport(), (std::vector<float>{ 90.0f, -2.0f, 1.0f, -4.0f }));

        head.playing = false;
        head.ppq = 12.5;
        head.signature = juce::AudioPlayHead::TimeSignature{ 7, 8 };
        runThrough (processor, std::vector<float> (64, 0.0f), { 64 });
        // Stopped with ppq 12.5 and a 7/8 signature: playing becomes 0, and ppq and numerator
        // arrive once they are set.
        EXPECT_EQ (transport(), (std::vector<float>{ 90.0f, 12.5f, 0.0f, 7.0f }));
    }

    TEST (ProcessBlock, ChangedBusParametersReachTheirBusesAtTheNextBlock)
    {
        SindralAudioProcessor processor;
        prepareWith (processor, passThrough());
        // With a range of -12 to 12, normalised 0.75 is -12 + 0.75 × 24 = 6.
        processor.getBusParameter (3)->setRange (juce::NormalisableRange<float> (-12.0f, 12.0f, 0.01f));
        processor.getBusParameter (3)->setValueNotifyingHost (0.75f);
        // Setting the parameter does not touch the bus; the write happens inside the next block.
        EXPECT_NE (processor.getWorld()->mControlBus[3], 6.0f);

        runThrough (processor, std::vector<float> (64, 0.0f), { 64 });
        EXPECT_FLOAT_EQ (processor.getWorld()->mControlBus[3], 6.0f);

        // An unchanged value is not written again, even when something else wrote the bus.
        processor.getWorld()->mControlBus[3] = 100.0f;
        runThrough (processor, std::vector<float> (64, 0.0f), { 64 });
        EXPECT_EQ (processor.getWorld()->mControlBus[3], 100.0f);
    }

    TEST (ProcessBlock, EveryWayABusParameterChangesReachesItsBusAtTheNextBlock)
    {
        const float nan = std::numeric_limits<float>::quiet_NaN();

        // A NaN that the parameter already holds as the tree is installed: every block writes it again.
        {
            SindralAudioProcessor processor;
            // The NaN is set before preparing, so the parameter already holds it when the tree is
            // installed.
            setAsAHostDoes (*processor.getBusParameter (11), nan);
            prepareWith (processor, passThrough());
            processor.getWorld()->mControlBus[11] = 100.0f;
            runThrough (processor, std::vector<float> (64, 0.0f), { 64 });
            // The hand-written 100 does not survive the block.
            EXPECT_TRUE (std::isnan (processor.getWorld()->mControlBus[11]));
        }

        SindralAudioProcessor processor;
        prepareWith (processor, passThrough());
        float* const buses = processor.getWorld()->mControlBus;

        struct Step
        {
            const char* description;
            std::vector<std::pair<int, float>> changes; // parameter, normalised value, set without notifying
            std::vector<int> buses;
            bool writtenAgain; // the bus gets the value although it did not change
        };

        // Before each block every bus of the step is overwritten by hand, so a block that does
        // not write it leaves 100 there.
        const Step steps[] = {
            { "one value, set without notifying the host", { { 7, 0.25f } }, { 7 }, false },
            { "two values between the same two blocks", { { 8, 0.75f }, { 9, 0.1f } }, { 8, 9 }, false },
            { "a value set again unchanged", { { 7, 0.25f } }, { 7 }, false },
            { "no change at all", {}, { 7, 8 }, false },
            { "a NaN", { { 10, nan } }, { 10 }, true },
            { "the NaN, a block later", {}, { 10 }, true },
            { "a number again", { { 10, 0.3f } }, { 10 }, false },
        };

        // Keeps the value each parameter last read back, keyed by parameter number. These tests
        // use the same number as the bus.
        std::map<int, float> stored;

        for (const auto& step : steps)
        {
            SCOPED_TRACE (step.description);

            for (const auto& [parameter, value] : step.changes)
            {
                setAsAHostDoes (*processor.getBusParameter (parameter), value);
                // Read back through get(), so stored holds the value after the range, not the
                // normalised one.
                stored[parameter] = processor.getBusParameter (parameter)->get();
            }

            std::vector<float> before;

            for (const int bus : step.buses)
            {
                // Records what the bus held from earlier blocks before it is overwritten with 100.
                before.push_back (buses[bus]);
                buses[bus] = 100.0f;
            }

            runThrough (processor, std::vector<float> (64, 0.0f), { 64 });

            for (size_t b = 0; b < step.buses.size(); ++b)
            {
                const int bus = step.buses[b];
                // A bus counts as changed only when its parameter was set in this step and the new
                // value's bits differ from what the bus held. Setting 7 to 0.25 a second time
                // therefore leaves 100 on bus 7.
                const bool changed = std::any_of (step.changes.begin(), step.changes.end(),
                                                  [bus] (const auto& change) { return change.first == bus; }) &&
                                     bitsOf (stored[bus]) != bitsOf (before[b]);

                // The NaN steps expect NaN even when nothing changed, because the hand-written 100
                // is overwritten anyway.
                if (step.writtenAgain)
                    EXPECT_TRUE (std::isnan (buses[bus])) << "bus " << bus;
                else if (changed)
                    EXPECT_EQ (buses[bus], stored[bus]) << "bus " << bus;
                else
                    EXPECT_EQ (buses[bus], 100.0f) << "bus " << bus;
            }
        }
    }

    TEST (ProcessBlock, ABusLayoutOrBufferChangeBetweenBlocksMovesTheMatchedChannels)
    {
        // Out.ar(0, In.ar(10, 2)): the sidechain's two channels straight to the outputs.
        W def ("sidechain");
        const int in = def.addUnit ("In", W::audio, { def.constant (10.0f) }, 2);
        def.addUnit ("Out", W::audio, { def.constant (0.0f), W::output (in, 0), W::output (in, 1) }, 0);

        SindralAudioProcessor processor;
        prepareWith (processor, def);

        struct Step
        {
            const char* description;
            bool inputEnabled, outputEnabled;
            int numChannels;
            int source; // the host channel that output channel 0 carries, -1 for silence
        };

        // Host channel c carries (c + 1) / 16 throughout.
        const Step steps[] = {
            { "both inputs: the sidechain on channels 2 and 3", true, true, 4, 2 },
            { "main input disabled: the sidechain moves to channels 0 and 1", false, true, 4, 0 },
            { "main input back, a buffer of 2: no sidechain channels", true, true, 2, -1 },
            { "a buffer of 4 again", true, true, 4, 2 },
            { "main output disabled: nothing carries the server's output", true, false, 4, -1 },
            { "main output back", true, true, 4, 2 },
        };

        for (const auto& step : steps)
        {
            SCOPED_TRACE (step.description);
            // enable returns false when the layout is refused, and the test stops there.
            ASSERT_TRUE (processor.getBus (true, 0)->enable (step.inputEnabled));
            ASSERT_TRUE (processor.getBus (false, 0)->enable (step.outputEnabled));

            Channels inputs;

            for (int c = 0; c < step.numChannels; ++c)
                inputs.emplace_back (3 * latency, (float) (c + 1) / 16.0f);

            // Three blocks of 64 samples, over every channel the step's buffer has.
            const auto outputs = runChannels (processor, inputs, { latency });
            // Source 2 expects 3 / 16, source 0 expects 1 / 16, and -1 expects silence.
            const float expected = step.source < 0 ? 0.0f : (float) (step.source + 1) / 16.0f;

            // The last block holds only samples staged after the change.
            for (size_t i = 2 * latency; i < outputs[0].size(); ++i)
                ASSERT_EQ (outputs[0][i], expected) << "sample " << i;
        }
    }

    TEST (ProcessBlock, MidiReachesTheServerBlockUpToTheArraySizeAndOnlyShortEvents)
    {
        // Tracing must be on when the processor is made, so every MIDI event the server receives
        // is logged as a midi line.
        setenv ("KELDRA_VST_TRACE", "1", 1);
        SindralAudioProcessor processor;
        prepareWith (processor, passThrough());

        juce::MidiBuffer midi;

        // 1100 identical note-ons at sample 10, more than the stager holds.
        for (int i = 0; i < 1100; ++i)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 10);

        const juce::uint8 sysex[] = { 0xf0, 0x01, 0x02, 0xf7 };
        // A four-byte sysex, which is not a short event, so no midi line may come from it.
        midi.addEvent (sysex, 4, 20);
        midi.addEvent (juce::MidiMessage::noteOff (1, 61), 64); // at n: never taken

        juce::AudioBuffer<float> buffer (8, 64);
        buffer.clear();
        // One 64-sample block, so the note-off at sample 64 falls just past its end.
        processor.processBlock (buffer, midi);

        const auto lines = processor.getLogger().getLines();
        int noteOns = 0, others = 0;

        for (const auto& line : lines)
        {
            if (line.contains ("] midi 90 60 100 at 10"))
                ++noteOns;
            else if (line.contains ("] midi "))
                ++others;
        }

        // Exactly maxPendingMidi note-ons arrive. The surplus note-ons, the sysex and the note-off
        // leave no midi line.
        EXPECT_EQ (noteOns, ServerBlockStager::maxPendingMidi);
        EXPECT_EQ (others, 0);
        // Unset, so later tests are not traced.
        unsetenv ("KELDRA_VST_TRACE");
    }

    TEST (ProcessBlock, TracePeakReportComesAtEvery94thCallOf512At48k)
    {
        setenv ("KELDRA_VST_TRACE", "1", 1);
        SindralAudioProcessor processor;
        prepareWith (processor, constantHalf());

        // Counts only the peak report lines that also contain "running".
        const auto countReports = [&processor]
        {
            int reports = 0;
            for (const auto& line : processor.getLogger().getLines())
                if (line.contains ("] peak ") && line.contains ("running"))
                    ++reports;
            return reports;
        };

        // 93 blocks of 512 make 47616 samples, short of 48000 at 48 kHz. The 94th block brings the
        // total to 48128 and the first report, and 94 more blocks bring the second.
        runThrough (processor, std::vector<float> (93 * 512, 0.0f), { 512 });
        EXPECT_EQ (countReports(), 0);
        runThrough (processor, std::vector<float> (512, 0.0f), { 512 });
        EXPECT_EQ (countReports(), 1);
        runThrough (processor, std::vector<float> (94 * 512, 0.0f), { 512 });
        EXPECT_EQ (countReports(), 2);
        unsetenv ("KELDRA_VST_TRACE");
    }

    TEST (ProcessBlock, WithoutAContainerEmptyBlocksNeverMute)
    {
        SindralAudioProcessor processor;
        // Preparing and then releasing leaves a processor with no container.
        processor.prepareToPlay (48000.0, 512);
        processor.releaseResources();
        juce::MidiBuffer midi;
        // A buffer of zero samples, handed in 200 times in a row.
        juce::AudioBuffer<float> empty (8, 0);

        for (int i = 0; i < 200; ++i)
            processor.processBlock (empty, midi);

        EXPECT_FALSE (processor.isMuted());
    }

    TEST (ProcessBlock, FlushToZeroIsOnlySetForTheCall)
    {
        SindralAudioProcessor processor;
        prepareWith (processor, passThrough());
        // Clears the flush-to-zero and denormals-are-zero bits, so the test starts from a known
        // word without them.
        const unsigned int before = _mm_getcsr() & ~0x8040u;
        _mm_setcsr (before);

        runThrough (processor, std::vector<float> (128, 0.0f), { 64 });
        // processBlock sets those bits only for its own work and puts the caller's word back bit
        // for bit.
        EXPECT_EQ (_mm_getcsr(), before);
    }

} // namespace processBlockTest
