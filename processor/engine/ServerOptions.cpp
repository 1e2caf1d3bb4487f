#include "ServerOptions.h"

#include "StateIds.h"

namespace
{
    struct OptionRange
    {
        const char* name;
        juce::int64 ServerOptions::*value;
        juce::int64 minimum, maximum;
    };

    // Ranges the server library can allocate without overflowing its sizes.
    const OptionRange optionRanges[] = {
        { "srvMaxWireBufs", &ServerOptions::maxWireBufs, 1, 262144 },
        { "srvRealTimeMemorySize", &ServerOptions::realTimeMemoryKB, 256, 4194303 },
        { "srvNumBuffers", &ServerOptions::numBuffers, 1, 1048576 },
        { "srvMaxLogins", &ServerOptions::maxLogins, 1, 1024 },
    };

    juce::int64 readInteger (const juce::ValueTree& tree, const juce::Identifier& id, juce::int64 fallback)
    {
        return tree.hasProperty (id) ? (juce::int64) tree[id] : fallback;
    }
} // namespace

ServerOptions ServerOptions::fromState (const juce::ValueTree& serverRoot)
{
    ServerOptions options;
    options.maxWireBufs = readInteger (serverRoot, StateIds::srvMaxWireBufs, fallbackMaxWireBufs);
    options.realTimeMemoryKB = readInteger (serverRoot, StateIds::srvRealTimeMemorySize, fallbackRealTimeMemoryKB);
    options.numBuffers = readInteger (serverRoot, StateIds::srvNumBuffers, fallbackNumBuffers);
    options.maxLogins = readInteger (serverRoot, StateIds::srvMaxLogins, fallbackMaxLogins);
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
