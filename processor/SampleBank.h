#pragma once

#include <juce_core/juce_core.h>

struct ServerHandle;

//==============================================================================
/** The folder of the sample bank: KELDRA_BANK when it is set and not empty, else the
    user's configuration folder's "Keldra/bank". The folder need not exist.
*/
juce::File getBankFolder();

/** True for exactly 64 characters of lower-case hexadecimal: a bank sample's name. */
bool isBankHash (const juce::String& text);

/** Fills server buffer @p bufferNumber from the bank file named by @p hash (".wav", then
    ".flac"). A file that is missing, a link, outside the bank or unreadable is passed over;
    every failure is one printed line and leaves the buffer as it was.
*/
void loadBankSample (ServerHandle& handle, int32_t bufferNumber, const juce::String& hash);
