// Preparation, on the host's thread: boots or reuses the in-process server and installs
// the state into it.
#include "SindralAudioProcessor.h"

#include "MouseInputUnits.h"
#include "StateIds.h"
#include "engine/DeferredFftPlans.h"
#include "engine/Logging.h"
#include "engine/ServerOptions.h"
#include "engine/shutdownServerWorld.h"

#include <SC_World.h>
#include <SC_WorldOptions.h>

#include <cmath>
#include <cstdlib>

namespace
{

    // The world's rate is an unsigned whole number of hertz.
    bool canRunAtRate (float sampleRate)
    {
        return std::isfinite (sampleRate) && sampleRate >= 1.0f && sampleRate < 4294967296.0f;
    }
} // namespace

//==============================================================================
void SindralAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    // A real-time audio thread must never wait for an FFT plan: the start-up plans are all
    // made before it can run a transform. An offline render may wait for them where it runs.
    if (! isNonRealtime())
        waitForDeferredFftPlans();

    commandRing.reset();
    serverOptions = state.getChildWithName (StateIds::srvRoot);
    const float rate = (float) sampleRate;

    const World* running = serverHandle.world;
    const bool reuse = running != nullptr && running->mSampleRate == (double) rate
                       && running->mNumInputs == (uint32) numServerInputs
                       && running->mNumOutputs == (uint32) numServerOutputs;

    if (! reuse)
        bootServer (rate);

    if (serverHandle.world == nullptr || ! serverHandle.world->mRunning)
        return;

    runPostBootPass (rate, samplesPerBlock);
}

//==============================================================================
void SindralAudioProcessor::bootServer (float sampleRate)
{
    bootSampleRate = sampleRate;
    bootNumInputs = numServerInputs;
    bootNumOutputs = numServerOutputs;

    const juce::ScopedLock lock (serverLock);

    if (serverHandle.world != nullptr)
    {
        shutdownServerWorld (serverHandle.world, false);
        serverHandle.world = nullptr;
    }

    // The old world's non-real-time thread is gone, with any wake it had not performed.
    droppedNotes.flush();
    logFormatted (&logger, "*************** SuperCollider booting ***************\n");

    World* world = createWorld (sampleRate);

    if (world != nullptr)
    {
        finishBoot (world);
    }
    else
    {
        serverHandle.world = nullptr;
        logFormatted (&logger, "*************** SuperCollider boot failed ***************\n");
    }
}

World* SindralAudioProcessor::createWorld (float sampleRate)
{
    const auto options = ServerOptions::fromState (serverOptions);
    pluginPath = options.pluginPath;
    synthDefPath = options.synthDefPath;

    if (werePluginsUnloaded())
    {
        logFormatted (&logger, "The server's plug-ins were unloaded after a failed boot; restart the program to boot again\n");
        return nullptr;
    }

    if (! canRunAtRate (sampleRate))
    {
        logFormatted (&logger, "The server cannot run at a sample rate of %g Hz\n", (double) sampleRate);
        return nullptr;
    }

    for (const auto& note : options.notes)
        logFormatted (&logger, "%s", note.toRawUTF8());

    if (const auto problem = options.findProblem(); problem.isNotEmpty())
    {
        logFormatted (&logger, "%s", problem.toRawUTF8());
        return nullptr;
    }

    if (synthDefPath.isNotEmpty())
        setenv ("SC_SYNTHDEF_PATH", synthDefPath.toRawUTF8(), 1);

    const std::string pluginPathText = pluginPath.toStdString();
    WorldOptions worldOptions = options.toWorldOptions (sampleRate, pluginPathText.c_str());
    World* world = World_New (&worldOptions);

    // The library returns what it built when something other than a std::exception
    // stopped it (a root group that did not fit the real-time pool); it cannot run.
    if (world != nullptr && ! world->mRunning)
    {
        logFormatted (&logger, "The server world could not be started; raise srvRealTimeMemorySize\n");
        shutdownServerWorld (world, false);
        return nullptr;
    }

    return world;
}

void SindralAudioProcessor::finishBoot (World* world)
{
    serverHandle.world = world;
    world->mDumpOSC = 0;
    serverHandle.newGroup (ServerLayout::rootGroupID, ServerLayout::mainGroupID);
    defineMouseUnits (world->ft);

    const auto options = ServerOptions::fromState (serverOptions);
    logFormatted (&logger,
                  "WorldOptions: BufLength(%d) MaxWireBufs(%d) RealTimeMemorySize(%d) mNumInputBusChannels(%d) "
                  "mNumOutputBusChannels(%d)\n",
                  serverBlockSize, (int) options.maxWireBufs, (int) options.realTimeMemoryKB,
                  numServerInputs, numServerOutputs);
    logFormatted (&logger, "*************** SuperCollider boot success ***************\n");
}

//==============================================================================
void SindralAudioProcessor::runPostBootPass (float sampleRate, int samplesPerBlock)
{
    if ((bool) state.getChildWithName (StateIds::srvRoot)[StateIds::srvAutoReloadSynthDefs])
        synthDefWatcher.watch (serverOptions[StateIds::srvSynthDefPath].toString(), SynthDefWatcher::pollIntervalMs);

    try
    {
        installStateInServer();
    }
    catch (const std::exception& e)
    {
        logFormatted (&logger, "!!! Catching exception on dsp thread: %s\n", e.what());
    }

    numDspErrors = 0;
    serverBlockStager.reset();
    overrunMute.reset();

    if (getLatencySamples() != serverBlockSize)
        setLatencySamples (serverBlockSize);

    loadMeasurer.reset (sampleRate, samplesPerBlock);
    // The rate over the block size is no duration: at large host blocks it is shorter than
    // the time between two blocks, and edits made in between were dropped. Four host
    // blocks' time is the least wait that still means the audio thread reads the ring.
    const auto rateOverBlock = (double) (sampleRate / (float) samplesPerBlock);
    const double fourHostBlocksMs = 4.0 * 1000.0 * samplesPerBlock / (double) sampleRate;
    rtThresholdMs = juce::jmax (rateOverBlock, fourHostBlocksMs);
    lastBlockTimeMs = juce::Time::getMillisecondCounterHiRes();
}

void SindralAudioProcessor::installStateInServer()
{
    // Definitions are checked and bank files decoded before the lock is taken.
    const auto rootNode = state.getChildWithName (StateIds::rootnode);
    std::vector<const juce::MemoryBlock*> definitions;
    refusedSynthDefs = 0;
    checkSynthDefsInTree (rootNode, definitions);
    auto buffers = prepareBuffers (state.getChildWithName (StateIds::buffers));

    auto replacement = NodeTreeInstaller::build (rootNode);

    // Declared before the lock, so the old tree is taken apart after it is released.
    std::unique_ptr<NodeContainer> previous;
    const juce::ScopedLock lock (serverLock);

    previous = nodeTreeInstaller.uninstall();
    defineCheckedSynthDefsOf (definitions);
    installBuffers (buffers);
    nodeTreeInstaller.install (std::move (replacement), true);
}

//==============================================================================
SindralAudioProcessor::WorldTeardown::~WorldTeardown()
{
    const juce::ScopedLock lock (handle.lock);

    if (handle.world != nullptr)
    {
        shutdownServerWorld (handle.world, false);
        handle.world = nullptr;
    }
}
