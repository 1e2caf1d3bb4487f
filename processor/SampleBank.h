#pragma once

#include <juce_core/juce_core.h>

#include "engine/BufferSamples.h"

#include <optional>
#include <vector>

struct ServerHandle;

//==============================================================================
/** The folder of the sample bank: KELDRA_BANK when it is set and not empty, else the
    user's configuration folder's "Keldra/bank". The folder need not exist.
*/
juce::File getBankFolder();

/** True for exactly 64 characters of lower-case hexadecimal: a bank sample's name. */
bool isBankHash (const juce::String& text);

/** Samples for one server buffer, read ahead so that only the copy into the server needs
    the server lock.
*/
struct BufferLoad
{
    int32_t bufferNumber = -1;
    int32_t channels = 0;
    int32_t frames = 0;
    double rate = 0.0;

    /** Inline samples, interleaved: the state's own data, which must stay unchanged until
        the load is installed. Null for a bank sample.
    */
    const float* samples = nullptr;

    /** A bank sample, decoded into the memory its server buffer takes over. */
    BufferSamples decoded;
};

/** Decodes the bank file named by @p hash (".wav", then ".flac") for server buffer
    @p bufferNumber, straight into the memory of its server buffer. A file that is missing,
    not a regular file (a link, a pipe), outside the bank, not audio, empty, too large, or
    that claims more frames than its bytes can hold is passed over with one printed line,
    and the result is empty.
*/
std::optional<BufferLoad> decodeBankSample (int32_t bufferNumber, const juce::String& hash);

/** @p rate when a server could run at it, else 0 (the server's rate, as for no rate) with a
    printed line: a rate that is not finite or is beyond the fastest server would make the
    buffer's rate scale infinite.
*/
double checkedBufferRate (int32_t bufferNumber, double rate);

/** Puts @p load into its server buffer: inline samples are copied, a bank sample's memory is
    taken over. A failure is one printed line and leaves the buffer as it was. The caller
    holds the server lock.
*/
void installBufferLoad (ServerHandle& handle, BufferLoad& load);
