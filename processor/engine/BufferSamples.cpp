#include "BufferSamples.h"

#include <SC_Errors.h>
#include <SC_Prototypes.h>

#include <utility>

BufferSamples::BufferSamples (int32_t numChannels, int32_t numFrames)
{
    // The server's own allocation, so that its buffer frees them as its own; the rate is
    // set when a buffer takes them.
    constexpr double placeholderRate = 1.0;

    if (numChannels > 0 && numFrames > 0 && bufAlloc (&buffer, numChannels, numFrames, placeholderRate) != kSCErr_None)
        buffer = SndBuf{};
}

BufferSamples::~BufferSamples()
{
    freeSamples();
}

BufferSamples::BufferSamples (BufferSamples&& other) noexcept : buffer (other.release()) {}

BufferSamples& BufferSamples::operator= (BufferSamples&& other) noexcept
{
    if (this != &other)
    {
        freeSamples();
        buffer = other.release();
    }

    return *this;
}

SndBuf BufferSamples::release() noexcept
{
    return std::exchange (buffer, SndBuf{});
}

void BufferSamples::freeSamples() noexcept
{
    if (buffer.data != nullptr)
        zfree (buffer.data);

    buffer = SndBuf{};
}
