// The host's audio callback, the processor's audio-thread code: host blocks of any length
// staged into 64-sample server blocks, one server block late, and the output pass.
#include "SindralAudioProcessor.h"

#include "engine/Logging.h"

#include <SC_World.h>

#include <algorithm>

#include <emmintrin.h>
#include <xmmintrin.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <ctime>

namespace
{
    constexpr float outputLimit = 4.0f;

    /** Sets flush-to-zero and denormals-are-zero and restores the caller's word on exit. */
    struct ScopedFlushToZero
    {
        ScopedFlushToZero() noexcept : saved (_mm_getcsr())
        {
            _mm_setcsr (saved | ServerLayout::flushToZeroBit | ServerLayout::denormalsAreZeroBit);
        }
        ~ScopedFlushToZero() { _mm_setcsr (saved); }
        const unsigned int saved;
    };

    /** Adds the time from @p startMs (JUCE's millisecond counter, read by the caller) to the
        end of its scope to a load measurer, for @p numSamples: what the measurer's
        ScopedTimer does, without a second reading of the counter at the start.
    */
    struct LoadMeasurement
    {
        ~LoadMeasurement()
        {
            measurer.registerRenderTime (juce::Time::getMillisecondCounterHiRes() - startMs, numSamples);
        }

        juce::AudioProcessLoadMeasurer& measurer;
        const double startMs;
        const int numSamples;
    };

    int64_t monotonicMicroseconds() noexcept
    {
        timespec now{};
        clock_gettime (CLOCK_MONOTONIC, &now);
        return (int64_t) now.tv_sec * 1000000 + now.tv_nsec / 1000;
    }

    // Compared on the bits, so no compiler option can fold the test away.
    bool isFiniteSample (float sample) noexcept
    {
        uint32_t bits;
        std::memcpy (&bits, &sample, sizeof (bits));
        return (bits & 0x7f800000u) != 0x7f800000u;
    }

    /** Gain, non-finite replacement and the limit over the channels @p channels lists,
        @p numChannels of them (null: every channel of the buffer). Sixteen samples at a
        time, then four (the build's optimisation level does not vectorise the loop by
        itself), then the rest one by one with the same operations; the constants and the
        counts are kept across the channels. Returns the number of samples replaced; with
        @p trackPeak, @p peak becomes the larger of itself and the largest result magnitude,
        which no longer depends on the order once no NaN is left.
    */
    template <bool trackPeak>
    int limitChannels (juce::AudioBuffer<float>& buffer, const int* channels, int numChannels, float gain,
                       float& peak) noexcept
    {
        const __m128 gains = _mm_set1_ps (gain);
        const __m128 lower = _mm_set1_ps (-outputLimit);
        const __m128 upper = _mm_set1_ps (outputLimit);
        const __m128i exponent = _mm_set1_epi32 (0x7f800000);
        const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        __m128i nonFinite = _mm_setzero_si128();
        __m128 peaks = _mm_setzero_ps();
        int replaced = 0;

        const auto four = [&] (float* at) noexcept
        {
            const __m128 scaled = _mm_mul_ps (_mm_loadu_ps (at), gains);
            const __m128i isNonFinite = _mm_cmpeq_epi32 (_mm_and_si128 (_mm_castps_si128 (scaled), exponent), exponent);
            // Counted before the mask is spent on the result, which saves a register copy.
            nonFinite = _mm_sub_epi32 (nonFinite, isNonFinite);
            const __m128 limited = _mm_min_ps (_mm_max_ps (scaled, lower), upper);
            const __m128 result = _mm_andnot_ps (_mm_castsi128_ps (isNonFinite), limited);
            _mm_storeu_ps (at, result);

            if constexpr (trackPeak)
                peaks = _mm_max_ps (peaks, _mm_and_ps (result, magnitude));
        };

        const int n = buffer.getNumSamples();

        for (int c = 0; c < numChannels; ++c)
        {
            float* const samples = buffer.getWritePointer (channels != nullptr ? channels[c] : c);
            int i = 0;

            for (; i + 16 <= n; i += 16)
            {
                four (samples + i);
                four (samples + i + 4);
                four (samples + i + 8);
                four (samples + i + 12);
            }

            for (; i + 4 <= n; i += 4)
                four (samples + i);

            for (; i < n; ++i)
            {
                const float sample = samples[i] * gain;
                const bool finite = isFiniteSample (sample);
                replaced += finite ? 0 : 1;
                const float limited = std::min (std::max (sample, -outputLimit), outputLimit);
                samples[i] = finite ? limited : 0.0f;

                if constexpr (trackPeak)
                    peaks = _mm_max_ss (peaks, _mm_set_ss (std::fabs (samples[i])));
            }
        }

        alignas (16) int32_t lanes[4];
        _mm_store_si128 (reinterpret_cast<__m128i*> (lanes), nonFinite);
        replaced += lanes[0] + lanes[1] + lanes[2] + lanes[3];

        if constexpr (trackPeak)
        {
            alignas (16) float peakLanes[4];
            _mm_store_ps (peakLanes, peaks);
            peak = std::max ({ peak, peakLanes[0], peakLanes[1], peakLanes[2], peakLanes[3] });
        }

        return replaced;
    }
} // namespace

void SindralAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processHostBlock (buffer, midi, false);
}

void SindralAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // The host compensates the reported latency in bypass too, so the dry signal comes as
    // late as the server's would. The server keeps running: its notes end on time and its
    // output takes over again on the sample where the bypass ends.
    processHostBlock (buffer, midi, true);
}

void SindralAudioProcessor::processHostBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool bypassed)
{
    const ScopedFlushToZero flushToZeroScope;
    const int64_t t0 = monotonicMicroseconds();
    const int n = buffer.getNumSamples();

    const auto& channels = hostChannelMatcher.match (*this, buffer.getNumChannels());

    const double startMs = juce::Time::getMillisecondCounterHiRes();
    lastBlockTimeMs = startMs;

    {
        // The load is measured from the time stamp just taken.
        const LoadMeasurement loadMeasurement{ loadMeasurer, startMs, n };

        // An empty buffer gives the keyboard state nothing to follow, and nothing hands it
        // notes to inject (only this call uses it), so its call would only take its lock.
        if (midi.cbegin() != midi.cend())
            keyboardState.processNextMidiBuffer (midi, 0, n, true);

        const juce::ScopedLock lock (serverLock);

        if (auto* head = getPlayHead())
        {
            if (const auto position = head->getPosition())
            {
                if (const auto bpm = position->getBpm())
                    serverHandle.setControlBus (ServerLayout::tempoBus, (float) *bpm);

                if (const auto ppq = position->getPpqPosition())
                    serverHandle.setControlBus (ServerLayout::positionBus, (float) *ppq);

                const bool playing = position->getIsPlaying();
                serverHandle.setControlBus (ServerLayout::playingBus, playing ? 1.0f : 0.0f);

                if (const auto signature = position->getTimeSignature())
                    serverHandle.setControlBus (ServerLayout::numeratorBus, (float) signature->numerator);

                serverBlockStager.followTransport (playing, position->getTimeInSamples());
            }
        }

        bool staged = false;
        uint32_t delivered = 0;

        // A command that fails (an edit of a node the server has freed) costs only itself:
        // the rest of its batch runs, and the block is staged as ever.
        commandRing.executeReady (*this, [this] (const std::exception& e) { logDspException (e); });

        try
        {
            // Without a value change since the last comparison every value still equals
            // what was pushed, unless a bus holds a NaN, which equals nothing and so is
            // written each time.
            if (nodeContainer != nullptr &&
                (busValueChanges.load (std::memory_order_acquire) != busValueChangesSeen || busComparisonDue))
                updateControlBuses();

            delivered = serverBlockStager.stageHostBlock (buffer, midi, channels, bypassed);
            staged = true;
        }
        catch (const std::exception& e)
        {
            logDspException (e);
        }

        // Bypassed, the dry signal passes as the host gave it: no gain, no limit.
        if (! bypassed)
        {
            const float gain = gainParam->get();

            // After complete staging only the channels that received the server's samples can
            // change: the others hold zeros, which a finite gain and the limit leave as they are.
            // After a failure every channel may hold input, and a gain that is not finite turns
            // zeros into NaNs, so then the pass covers every channel.
            int passChannels[numStagingChannels];
            int numPassChannels = 0;

            for (uint32_t bits = delivered; bits != 0; bits &= bits - 1)
                passChannels[numPassChannels++] = channels.outputs[__builtin_ctz (bits)];

            const bool onlyDelivered = staged && isFiniteSample (gain);
            const int* const listed = onlyDelivered ? passChannels : nullptr;
            const int numChannels = onlyDelivered ? numPassChannels : buffer.getNumChannels();
            float peak = 0.0f;
            const int replaced = tracing ? limitChannels<true> (buffer, listed, numChannels, gain, peak)
                                         : limitChannels<false> (buffer, listed, numChannels, gain, peak);

            if (replaced > 0)
                nonFiniteCount.fetch_add (replaced);

            if (tracing)
            {
                traceSampleCount += n;
                tracePeak = juce::jmax (tracePeak, peak);

                if ((double) traceSampleCount >= getSampleRate())
                {
                    const int numNodes = serverHandle.world != nullptr ? (int) serverHandle.world->mNumGraphs : -1;
                    logFormatted (&logger, "[%p] peak %.6f, %d nodes, gain %.3f, %s\n", (void*) this,
                                  (double) tracePeak, numNodes, (double) gain,
                                  nodeContainer != nullptr ? "running" : "no container");
                    tracePeak = 0.0f;
                    traceSampleCount = 0;
                }
            }
        }

        const double elapsed = (double) (monotonicMicroseconds() - t0) / 1000000.0;
        overrunMute.countCall (elapsed, OverrunMute::budgetFor (n, getSampleRate()), nodeContainer.get(),
                               serverHandle.world, logger);
    }
}

void SindralAudioProcessor::updateControlBuses()
{
    busValueChangesSeen = busValueChanges.load (std::memory_order_acquire);
    busComparisonDue = true; // should a write throw, the next block compares again
    bool holdsNaN = false;

    for (int i = 0; i < numControlBusParameters; ++i)
    {
        const float value = busParams[(size_t) i]->get();

        if (value != lastBusValues[i])
        {
            lastBusValues[i] = value;
            serverHandle.setControlBus (i, value);
        }

        holdsNaN = holdsNaN || value != value;
    }

    busComparisonDue = holdsNaN;
}

void SindralAudioProcessor::logDspException (const std::exception& e) noexcept
{
    const char* text = e.what();

    for (int i = 0; i < juce::jmin ((int) numDspErrors, numRememberedDspErrors); ++i)
        if (std::strncmp (dspErrorTexts[i], text, dspErrorTextSize - 1) == 0)
            return;

    char* slot = dspErrorTexts[numDspErrors % numRememberedDspErrors];
    std::strncpy (slot, text, dspErrorTextSize - 1);
    slot[dspErrorTextSize - 1] = '\0';
    ++numDspErrors;

    logFormatted (&logger, "!!! Catching exception on dsp thread: %s\n", text);
}
