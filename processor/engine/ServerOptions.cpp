#include "ServerOptions.h"

#include "StateIds.h"

#include <SC_SndBuf.h>

#include <cmath>
#include <limits>

namespace
{
    struct OptionRange
    {
        const char* name;
        juce::int64 ServerOptions::*value;
        juce::int64 minimum, maximum;
    };

    // What one option may make the boot allocate at once where the library does not check
    // the allocation, or fills it whole: beyond it a machine may not hold it.
    constexpr juce::int64 bootAllocationBudget = juce::int64 (1) << 30;

    // Each wire buffer holds one server block of floats.
    constexpr juce::int64 wireBufferBytes = ServerLayout::blockSize * (juce::int64) sizeof (float);

    // Every buffer has a real-time and a non-real-time record and an update counter pair.
    constexpr juce::int64 bufferBytes = 2 * (juce::int64) sizeof (SndBuf) + (juce::int64) sizeof (SndBufUpdates);

    // The boot lists every free client ID of the logins, an int each.
    constexpr juce::int64 loginBytes = sizeof (int);

    // The pool keeps the remainder of its first chunk as a signed 32-bit size: a pool of
    // more than 2 GiB and 16 KB leaves its first allocation a negative remainder, and the
    // boot fails ("HashTable allocation failed"). A pool the machine cannot give, or one too
    // small for the boot's own tables, fails the boot with the library's message.
    constexpr juce::int64 maxRealTimeMemoryKB = (juce::int64 (1) << 31) / 1024 + 16;

    // Ranges the server library allocates without overflowing its sizes or the budget. No
    // wire buffers, real-time memory or logins fail later and cleanly (a definition that
    // needs wires is refused, a node that does not fit is not made, a login is refused);
    // with no buffers, units that fall back to buffer 0 would read past an empty table.
    const OptionRange optionRanges[] = {
        { "srvMaxWireBufs", &ServerOptions::maxWireBufs, 0, bootAllocationBudget / wireBufferBytes },
        { "srvRealTimeMemorySize", &ServerOptions::realTimeMemoryKB, 0, maxRealTimeMemoryKB },
        { "srvNumBuffers", &ServerOptions::numBuffers, 1, bootAllocationBudget / bufferBytes },
        { "srvMaxLogins", &ServerOptions::maxLogins, 0, bootAllocationBudget / loginBytes },
    };

    juce::int64 readInteger (const juce::ValueTree& tree, const juce::Identifier& id, juce::int64 fallback,
                             juce::StringArray& notes)
    {
        if (! tree.hasProperty (id))
            return fallback;

        return ServerOptions::readWholeNumber (id.toString(), tree[id], fallback, notes);
    }
} // namespace

bool ServerOptions::isWholeNumberText (const juce::String& text)
{
    auto t = text.trim();

    if (t.startsWithChar ('-') || t.startsWithChar ('+'))
        t = t.substring (1);

    // "1024.0" is how a value that was a double comes back; "1024.9" is no whole number.
    const auto whole = t.upToFirstOccurrenceOf (".", false, false);
    const auto fraction = t.fromFirstOccurrenceOf (".", false, false);
    return whole.isNotEmpty() && whole.containsOnly ("0123456789") && fraction.containsOnly ("0");
}

juce::int64 ServerOptions::readWholeNumber (const juce::String& name, const juce::var& value, juce::int64 fallback,
                                            juce::StringArray& notes)
{
    const bool whole = value.isString() ? isWholeNumberText (value.toString())
                                        : ! (value.isDouble() && (double) value != std::trunc ((double) value));

    if (! whole)
    {
        notes.add (juce::String::formatted ("Server option %s = '%s' is not a whole number; %lld is used\n",
                                            name.toRawUTF8(), value.toString().substring (0, 80).toRawUTF8(),
                                            (long long) fallback));
        return fallback;
    }

    if (! value.isString())
        return (juce::int64) value;

    // A number of more digits than 64 bits hold reads as the largest of its sign, which no
    // option's range takes, rather than as whatever it would wrap to.
    auto text = value.toString().trim();
    const bool negative = text.startsWithChar ('-');

    if (negative || text.startsWithChar ('+'))
        text = text.substring (1);

    const auto digits = text.upToFirstOccurrenceOf (".", false, false).trimCharactersAtStart ("0");
    constexpr int safeDigits = 18;

    if (digits.length() > safeDigits)
        return negative ? std::numeric_limits<juce::int64>::min() : std::numeric_limits<juce::int64>::max();

    const auto magnitude = digits.getLargeIntValue();
    return negative ? -magnitude : magnitude;
}

ServerOptions ServerOptions::fromState (const juce::ValueTree& serverRoot)
{
    ServerOptions options;
    auto& notes = options.notes;
    options.maxWireBufs = readInteger (serverRoot, StateIds::srvMaxWireBufs, fallbackMaxWireBufs, notes);
    options.realTimeMemoryKB =
        readInteger (serverRoot, StateIds::srvRealTimeMemorySize, fallbackRealTimeMemoryKB, notes);
    options.numBuffers = readInteger (serverRoot, StateIds::srvNumBuffers, fallbackNumBuffers, notes);
    options.maxLogins = readInteger (serverRoot, StateIds::srvMaxLogins, fallbackMaxLogins, notes);
    options.pluginPath = serverRoot[StateIds::srvPluginPath].toString();
    options.synthDefPath = serverRoot[StateIds::srvSynthDefPath].toString();
    return options;
}

juce::String ServerOptions::findProblem() const
{
    for (const auto& range : optionRanges)
    {
        const juce::int64 value = this->*range.value;

        if (value < range.minimum || value > range.maximum)
            return juce::String::formatted ("Server option %s = %lld is out of range (%lld to %lld)\n", range.name,
                                            (long long) value, (long long) range.minimum, (long long) range.maximum);
    }

    return {};
}

WorldOptions ServerOptions::toWorldOptions (float sampleRate, const char* pluginPathText) const
{
    WorldOptions options;
    options.mMaxWireBufs = (uint32) maxWireBufs;
    options.mRealTimeMemorySize = (uint32) realTimeMemoryKB;
    options.mNumBuffers = (uint32) numBuffers;
    options.mMaxLogins = (uint32) maxLogins;
    options.mUGensPluginPath = pluginPathText;
    options.mBufLength = ServerLayout::blockSize;
    options.mPreferredHardwareBufferFrameSize = ServerLayout::blockSize;
    options.mPreferredSampleRate = (uint32) sampleRate;
    options.mNumInputBusChannels = ServerLayout::numInputChannels;
    options.mNumOutputBusChannels = ServerLayout::numOutputChannels;
    options.mNumAudioBusChannels = 1024;
    options.mNumControlBusChannels = 16384;
    options.mNumRGens = 64;
    options.mMaxNodes = 1024;
    options.mMaxGraphDefs = 1024;
    options.mVerbosity = verbosity;
    options.mRealTime = true;
    // The driver's set-up loads the same folders, through the definition checks.
    options.mLoadGraphDefs = 0;
    options.mRendezvous = true;
    options.mSharedMemoryID = 0;
    options.mPassword = nullptr;
    options.mRestrictedPath = nullptr;
    return options;
}
