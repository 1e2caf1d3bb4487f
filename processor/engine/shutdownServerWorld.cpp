#include "shutdownServerWorld.h"

#include "DiskIOGroup.h"
#include "UIUGenJUCE.h"
#include "loadPluginDirectory.h"

#include <SC_AllocPool.h>
#include <SC_CoreAudio.h>
#include <SC_GraphDef.h>
#include <SC_HiddenWorld.h>
#include <SC_Lock.h>
#include <SC_Prototypes.h>
#include <SC_World.h>
#include <SC_WorldOptions.h>

#include <boost/asio/io_service.hpp>

#include <dlfcn.h>

#include <atomic>
#include <vector>

// The asynchronous I/O thread of the server library; nothing declares these in a header.
namespace scsynth
{
    extern boost::asio::io_service ioService;
    void stopAsioThread();
    bool asioThreadStarted();
} // namespace scsynth

namespace
{
    std::atomic<bool> pluginsUnloaded{ false };

    using UnloadFunction = void (*)();

    void stopAsioThread()
    {
        if (! scsynth::asioThreadStarted())
            return;

        scsynth::stopAsioThread();

        // A stopped I/O context returns at once from run() until it is restarted; the
        // next boot starts a new thread on it.
        scsynth::ioService.restart();
    }

    void unloadPluginFiles()
    {
        auto& handles = pluginHandles();

        for (void* handle : handles)
        {
            if (auto unload = reinterpret_cast<UnloadFunction> (dlsym (handle, "unload")))
                unload();

            dlclose (handle);
        }

        handles.clear();
    }

    void freeSoundBuffers (World* world)
    {
        if (world->mSndBufs == nullptr || world->mSndBufsNonRealTimeMirror == nullptr)
            return;

        for (uint32 i = 0; i < world->mNumSndBufs; ++i)
        {
            SndBuf* nrtBuffer = world->mSndBufsNonRealTimeMirror + i;
            SndBuf* rtBuffer = world->mSndBufs + i;

            if (nrtBuffer->data != nullptr)
                zfree (nrtBuffer->data);

            if (rtBuffer->data != nullptr && rtBuffer->data != nrtBuffer->data)
                zfree (rtBuffer->data);

            if (nrtBuffer->sndfile != nullptr)
                sf_close (static_cast<SNDFILE*> (nrtBuffer->sndfile));

            if (rtBuffer->sndfile != nullptr && rtBuffer->sndfile != nrtBuffer->sndfile)
                sf_close (static_cast<SNDFILE*> (rtBuffer->sndfile));
        }
    }

    // The library's table holds each definition's variants too, inside the original's
    // memory: only originals are freed, and only after all have been found.
    void freeGraphDefinitions (HiddenWorld* hw)
    {
        if (hw->mGraphDefLib == nullptr)
            return;

        std::vector<GraphDef*> originals;
        const int size = hw->mGraphDefLib->TableSize();

        for (int i = 0; i < size; ++i)
            if (GraphDef* def = hw->mGraphDefLib->AtIndex (i); def != nullptr && def->mOriginal == def)
                originals.push_back (def);

        hw->mGraphDefLib->MakeEmpty();

        for (GraphDef* def : originals)
            GraphDef_Free (def);
    }

    // Every field is tested, so that a world whose creation failed half-way is freed
    // as far as it was built.
    void freeWorld (World* world)
    {
        HiddenWorld* hw = world->hw;

        if (hw != nullptr && world->mRealTime && hw->mAudioDriver != nullptr)
            hw->mAudioDriver->Stop();

        world->mRunning = false;

        if (world->mTopGroup != nullptr)
            Group_DeleteAll (world->mTopGroup);

        // The disk units' requests hold the world; a DiskOut's destructor queues its last.
        finishDiskIOOfWorld (world);

        auto* driverLock = static_cast<SC_Lock*> (world->mDriverLock);

        if (driverLock != nullptr)
            driverLock->lock();

        if (hw != nullptr)
        {
            zfree (hw->mWireBufSpace);
            hw->mWireBufSpace = nullptr;
            delete hw->mAudioDriver;
            hw->mAudioDriver = nullptr;
        }

        delete static_cast<SC_Lock*> (world->mNRTLock);
        world->mNRTLock = nullptr;

        if (driverLock != nullptr)
        {
            driverLock->unlock();
            delete driverLock;
            world->mDriverLock = nullptr;
        }

        if (world->mTopGroup != nullptr)
            World_Free (world, world->mTopGroup);

        freeSoundBuffers (world);
        zfree (world->mSndBufsNonRealTimeMirror);
        zfree (world->mSndBufs);
        zfree (world->mControlBusTouched);
        zfree (world->mAudioBusTouched);
        zfree (world->mControlBus);
        zfree (world->mAudioBus);
        zfree (world->mSndBufUpdates);
        delete[] world->mRGen;

        if (hw != nullptr)
        {
            if (hw->mNRTInputFile != nullptr)
                sf_close (hw->mNRTInputFile);

            if (hw->mNRTOutputFile != nullptr)
                sf_close (hw->mNRTOutputFile);

            if (hw->mNRTCmdFile != nullptr)
                fclose (hw->mNRTCmdFile);

            delete hw->mUsers;
            delete hw->mAvailableClientIDs;
            delete hw->mClientIDdict;
            delete hw->mNodeLib;

            freeGraphDefinitions (hw);
            delete hw->mGraphDefLib;
            delete hw->mQuitProgram;
            delete hw->mAllocPool;
            zfree (hw);
        }

        zfree (world);
    }
} // namespace

bool werePluginsUnloaded() noexcept
{
    return pluginsUnloaded.load();
}

void shutdownServerWorld (World* world, bool unloadPlugins)
{
    stopAsioThread();

    if (world != nullptr)
        freeWorld (world);

    // Only once the world's nodes and threads are gone can no code of a plug-in file run.
    if (unloadPlugins)
    {
        stopDiskIOWorker();
        UIUGenJUCE::deleteListener();
        unloadPluginFiles();
        pluginsUnloaded = true;
    }
}

// The library's own world clean-up is weak (see WorldCleanupOverride.h): its world
// creation reaches this teardown when it fails.
void World_Cleanup (World* world, bool unloadPlugins)
{
    shutdownServerWorld (world, unloadPlugins);
}

// Referenced by the library's replaced clean-up only.
void deinitialize_library()
{
    shutdownServerWorld (nullptr, true);
}
