#pragma once

#include <juce_core/juce_core.h>

#include <SC_SndBuf.h>

#include <cstdint>

//==============================================================================
/** The samples of one server buffer, allocated as the server allocates a buffer's and
    filled before the server lock is taken; ServerHandle::takeBuffer hands them to a buffer
    without a copy. Samples that no buffer took are freed with this object.
*/
class BufferSamples
{
public:
    /** No samples. */
    BufferSamples() noexcept = default;

    /** @p numChannels × @p numFrames zeroed samples, interleaved by channel; none (isEmpty)
        when the memory cannot be had or the size is not above 0.
    */
    BufferSamples (int32_t numChannels, int32_t numFrames);

    ~BufferSamples();

    BufferSamples (BufferSamples&& other) noexcept;
    BufferSamples& operator= (BufferSamples&& other) noexcept;

    //==============================================================================
    /** True when there are no samples. */
    bool isEmpty() const noexcept { return buffer.data == nullptr; }

    /** The interleaved samples, channels × frames of them; null when empty. */
    float* getData() noexcept { return buffer.data; }

    int32_t getNumChannels() const noexcept { return buffer.channels; }
    int32_t getNumFrames() const noexcept { return buffer.frames; }

    /** Hands the samples, with the sizes the server keeps beside them, to the caller, who
        frees them with the server's zfree; this object is empty afterwards.
    */
    SndBuf release() noexcept;

private:
    void freeSamples() noexcept;

    SndBuf buffer{};

    JUCE_DECLARE_NON_COPYABLE (BufferSamples)
};
