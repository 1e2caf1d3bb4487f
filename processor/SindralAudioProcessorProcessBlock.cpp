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
        ScopedFlushToZero() noexcept : saved (_mm_getcsr()) { _mm_setcsr (saved | ServerLayout::flushToZeroBit | ServerLayout::denormalsAreZeroBit); }
        ~ScopedFlushToZero() { _mm_setcsr (saved); }
        const unsigned int saved;
    };

    int64_t monotonicMicroseconds() noexcept
    {
        timespec now {};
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

    /** Gain, non-finite replacement and the limit over one channel, four samples at a time
        (the build's optimisation level does not vectorise the loop by itself), then the rest
        one by one with the same operations. Returns the number of samples replaced.
    */
    int limitChannel (float* samples, int n, float gain) noexcept
    {
        const __m128 gains = _mm_set1_ps (gain);
        const __m128 lower = _mm_set1_ps (-outputLimit);
        const __m128 upper = _mm_set1_ps (outputLimit);
        const __m128i exponent = _mm_set1_epi32 (0x7f800000);
        __m128i nonFinite = _mm_setzero_si128();
        int i = 0;

        for (; i + 4 <= n; i += 4)
        {
            const __m128 scaled = _mm_mul_ps (_mm_loadu_ps (samples + i), gains);
            const __m128i bits = _mm_and_si128 (_mm_castps_si128 (scaled), exponent);
            const __m128i isNonFinite = _mm_cmpeq_epi32 (bits, exponent);
            const __m128 limited = _mm_min_ps (_mm_max_ps (scaled, lower), upper);
            _mm_storeu_ps (samples + i, _mm_andnot_ps (_mm_castsi128_ps (isNonFinite), limited));
            nonFinite = _mm_sub_epi32 (nonFinite, isNonFinite);
        }

        alignas (16) int32_t lanes[4];
        _mm_store_si128 (reinterpret_cast<__m128i*> (lanes), nonFinite);
        int replaced = lanes[0] + lanes[1] + lanes[2] + lanes[3];

        for (; i < n; ++i)
        {
            const float sample = samples[i] * gain;
            const bool finite = isFiniteSample (sample);
            replaced += finite ? 0 : 1;
            const float limited = std::min (std::max (sample, -outputLimit), outputLimit);
            samples[i] = finite ? limited : 0.0f;
        }

        return replaced;
    }

    /** The distinct host channels that output staging channels are matched to. */
    int listOutputChannels (const int* outputChannels, int* channels) noexcept
    {
        int count = 0;

        for (int k = 0; k < SindralAudioProcessor::numStagingChannels; ++k)
        {
            const int channel = outputChannels[k];

            if (channel >= 0 && std::find (channels, channels + count, channel) == channels + count)
                channels[count++] = channel;
        }

        return count;
    }

    int matchChannel (const juce::AudioProcessor& processor, const juce::AudioBuffer<float>& buffer, bool isInput,
                      int stagingChannel)
    {
        const int busIndex = stagingChannel / 2;
        const int channel = stagingChannel % 2;
        const auto* bus = processor.getBus (isInput, busIndex);

        if (bus == nullptr || ! bus->isEnabled() || channel >= bus->getNumberOfChannels())
            return -1;

        const int index = processor.getChannelIndexInProcessBlockBuffer (isInput, busIndex, channel);
        return index < buffer.getNumChannels() ? index : -1;
    }
} // namespace

void SindralAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const ScopedFlushToZero flushToZeroScope;
    const int64_t t0 = monotonicMicroseconds();
    const int n = buffer.getNumSamples();

    ServerBlockStager::HostChannels channels;

    for (int k = 0; k < numServerInputs; ++k)
        channels.inputs[k] = matchChannel (*this, buffer, true, k);

    for (int k = 0; k < numStagingChannels; ++k)
        channels.outputs[k] = matchChannel (*this, buffer, false, k);

    lastBlockTimeMs = juce::Time::getMillisecondCounterHiRes();

    {
        const juce::AudioProcessLoadMeasurer::ScopedTimer loadTimer (loadMeasurer, n);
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

        bool commandsRan = true;
        bool staged = false;

        try
        {
            commandRing.executeReady (*this);
        }
        catch (const std::exception& e)
        {
            logDspException (e);
            commandsRan = false;
        }

        if (commandsRan)
        {
            try
            {
                if (nodeContainer != nullptr)
                    updateControlBuses();

                serverBlockStager.stageHostBlock (buffer, midi, channels);
                staged = true;
            }
            catch (const std::exception& e)
            {
                logDspException (e);
            }
        }

        const float gain = gainParam->get();
        int replaced = 0;

        // After complete staging every channel without a staged output holds zeros, which
        // the pass would leave as they are; after a failure every channel may hold input.
        int passChannels[numStagingChannels];
        const int numPassChannels = staged ? listOutputChannels (channels.outputs, passChannels) : 0;
        const int numChannels = staged ? numPassChannels : buffer.getNumChannels();

        for (int c = 0; c < numChannels; ++c)
            replaced += limitChannel (buffer.getWritePointer (staged ? passChannels[c] : c), n, gain);

        if (replaced > 0)
            nonFiniteCount.fetch_add (replaced);

        if (tracing)
        {
            traceSampleCount += n;
            tracePeak = juce::jmax (tracePeak, buffer.getNumChannels() > 0 ? buffer.getMagnitude (0, n) : 0.0f);

            if ((double) traceSampleCount >= getSampleRate())
            {
                const int numNodes = serverHandle.world != nullptr ? (int) serverHandle.world->mNumGraphs : -1;
                logFormatted (&logger, "[%p] peak %.6f, %d nodes, gain %.3f, %s\n", (void*) this, (double) tracePeak,
                              numNodes, (double) gain, nodeContainer != nullptr ? "running" : "no container");
                tracePeak = 0.0f;
                traceSampleCount = 0;
            }
        }

        const double elapsed = (double) (monotonicMicroseconds() - t0) / 1000000.0;
        overrunMute.countCall (elapsed, OverrunMute::budgetFor (n, getSampleRate()), nodeContainer.get(),
                               serverHandle.world, logger);
    }
}

void SindralAudioProcessor::updateControlBuses()
{
    for (int i = 0; i < numControlBusParameters; ++i)
    {
        const float value = busParams[(size_t) i]->get();

        // A NaN never equals anything, so it is written each time.
        if (value != lastBusValues[i])
        {
            lastBusValues[i] = value;
            serverHandle.setControlBus (i, value);
        }
    }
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
