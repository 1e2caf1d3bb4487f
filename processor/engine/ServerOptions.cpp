#include "ServerOptions.h"

#include "StateIds.h"

#include <SC_SndBuf.h>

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

    // The pool's size is counted in bytes in 32 bits; a pool the machine cannot give, or
    // one too small for the boot's own tables, fails the boot with the library's message.
    constexpr juce::int64 maxRealTimeMemoryKB = (juce::int64 (1) << 32) / 1024 - 1;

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

    // A whole number as a restored state holds it ("1024", or "1024.0" for a value that was
    // a double); other text would read as 0 or as its leading digits.
    bool isWholeNumberText (const juce::String& text)
    {
        auto t = text.trim();

        if (t.startsWithChar ('-') || t.startsWithChar ('+'))
            t = t.substring (1);

        const auto whole = t.upToFirstOccurrenceOf (".", false, false);
        const auto fraction = t.fromFirstOccurrenceOf (".", false, false);
        return whole.isNotEmpty() && whole.containsOnly ("0123456789") && fraction.containsOnly ("0123456789");
    }

    juce::int64 readInteger (const juce::ValueTree& tree, const juce::Identifier& id, juce::int64 fallback,
                             juce::StringArray& notes)
    {
        if (! tree.hasProperty (id))
            return fallback;

        const auto& value = tree[id];

        if (value.isString() && ! isWholeNumberText (value.toString()))
        {
            notes.add (juce::String::formatted ("Server option %s = '%s' is not a whole number; %lld is used\n",
                                                id.toString().toRawUTF8(),
                                                value.toString().substring (0, 80).toRawUTF8(), (long long) fallback));
            return fallback;
        }

        return (juce::int64) value;
    }
} // namespace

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
