#include "replaceSynthDefCommands.h"

#include "defineSynthDefs.h"
#include "readCheckedSynthDefFiles.h"

#include <SC_CoreAudio.h>
#include <SC_Filesystem.hpp>
#include <SC_GraphDef.h>
#include <SC_Lib_Cintf.h>
#include <SC_OSC_Commands.h>
#include <SC_Prototypes.h>
#include <SC_SequencedCommand.h>
#include <SC_WorldOptions.h>

#include <cstring>
#include <string>
#include <type_traits>

namespace bfs = boost::filesystem;

// The server's own path restriction for file commands; no header of it declares it.
char* allocAndRestrictPath (World* mWorld, const char* inPath, const char* restrictBase);

namespace
{
    // Definitions a command read but never defined: its world ended before it could.
    void freeUndefined (GraphDef* list)
    {
        while (list != nullptr)
        {
            GraphDef* next = list->mNext;
            GraphDef_Free (list);
            list = next;
        }
    }

    // A command's members are never destroyed (see CompletingCmd::CallDestructor).
    static_assert (std::is_trivially_destructible_v<ReplyAddress>);

    /** A command that defines the definitions its second stage read, then performs the
        completion message its own message may end in, as the server's own definition
        commands do. */
    class CompletingCmd : public SC_SequencedCommand
    {
    public:
        using SC_SequencedCommand::SC_SequencedCommand;

    protected:
        /** The server's Delete calls this and then reads the command's world, to give the
            command's memory back to that world's pool. A destroyed command has no world to
            read: the sanitizer build clears the type pointer of every object of ours that it
            destroys, and the server's read after it is reported. So the command is never
            destroyed: this frees what it holds and leaves it alive until its memory is
            reused. Every member is trivially destructible.
        */
        void CallDestructor() final
        {
            release();
            freeUndefined (mDefs);
            mDefs = nullptr;
            World_Free (mWorld, mMsgData);
            mMsgData = nullptr;
            mMsgSize = 0;
        }

        bool Stage3() final
        {
            defineSynthDefList (mWorld, mDefs);
            mDefs = nullptr;
            performCompletionMessage();
            return true;
        }

        /** Frees what the derived command holds. */
        virtual void release() = 0;

        /** Takes the completion message, if any, that follows the arguments read. */
        int takeCompletionMessage (sc_msg_iter& msg)
        {
            mMsgSize = (int) msg.getbsize();

            if (mMsgSize > 0)
            {
                mMsgData = (char*) World_Alloc (mWorld, (size_t) mMsgSize);

                if (mMsgData == nullptr)
                    return kSCErr_OutOfRealTimeMemory;

                msg.getb (mMsgData, (size_t) mMsgSize);
            }

            return kSCErr_None;
        }

        /** Read by the second stage, defined by the third. */
        GraphDef* mDefs = nullptr;

    private:
        void performCompletionMessage()
        {
            if (mMsgSize <= 0)
                return;

            OSC_Packet packet{};
            packet.mData = mMsgData;
            packet.mSize = mMsgSize;
            packet.mIsBundle = false;
            packet.mReplyAddr = mReplyAddress;

            // A scheduled message is the scheduler's to free from now on.
            if (PerformCompletionMsg (mWorld, packet) == PacketScheduled)
            {
                mMsgSize = 0;
                mMsgData = nullptr;
            }
        }
    };

    /** /d_recv: definition bytes in the message. */
    class CheckedRecvCmd : public CompletingCmd
    {
    public:
        CheckedRecvCmd (World* world, ReplyAddress* reply) : CompletingCmd (world, reply) {}

        int Init (char* inData, int inSize) override
        {
            sc_msg_iter msg (inSize, inData);
            mSize = msg.getbsize();

            if (mSize <= 0)
                return kSCErr_WrongArgType;

            mBuffer = (char*) World_Alloc (mWorld, (size_t) mSize);

            if (mBuffer == nullptr)
                return kSCErr_OutOfRealTimeMemory;

            msg.getb (mBuffer, (size_t) mSize);
            return takeCompletionMessage (msg);
        }

        bool Stage2() override
        {
            if (! checkSynthDefs (mBuffer, (size_t) mSize))
            {
                SendFailure (&mReplyAddress, "/d_recv", "synth definition refused");
                return false;
            }

            mDefs = readCheckedSynthDefs (mWorld, mBuffer, (size_t) mSize, nullptr);
            return true;
        }

        void Stage4() override { SendDone ("/d_recv"); }

    protected:
        void release() override
        {
            World_Free (mWorld, mBuffer);
            mBuffer = nullptr;
        }

    private:
        char* mBuffer = nullptr;
        int mSize = 0;
    };

    /** /d_load and /d_loadDir: definition files named by a glob pattern or under a folder. */
    class CheckedLoadCmd : public CompletingCmd
    {
    public:
        CheckedLoadCmd (World* world, ReplyAddress* reply, bool folder)
            : CompletingCmd (world, reply), isFolder (folder)
        {
        }

        int Init (char* inData, int inSize) override
        {
            sc_msg_iter msg (inSize, inData);
            const char* path = msg.gets();

            if (path == nullptr)
                return kSCErr_WrongArgType;

            mPath = mWorld->mRestrictedPath != nullptr ? allocAndRestrictPath (mWorld, path, mWorld->mRestrictedPath)
                                                       : copyOf (path);

            if (mPath == nullptr)
                return kSCErr_OutOfRealTimeMemory;

            return takeCompletionMessage (msg);
        }

        bool Stage2() override
        {
            mDefs = isFolder ? readCheckedSynthDefFolder (mWorld, mPath, nullptr) : loadGlob();

            if (mDefs != nullptr)
                return true;

            SendFailure (&mReplyAddress, commandName(), mPath);
            scprintf ("No synth definitions could be loaded from '%s'\n", mPath);
            return false;
        }

        void Stage4() override { SendDone (commandName()); }

    protected:
        void release() override
        {
            World_Free (mWorld, mPath);
            mPath = nullptr;
        }

    private:
        bool isFolder;
        char* mPath = nullptr;

        const char* commandName() const { return isFolder ? "/d_loadDir" : "/d_load"; }

        char* copyOf (const char* text)
        {
            auto* copy = (char*) World_Alloc (mWorld, std::strlen (text) + 1);

            if (copy != nullptr)
                std::strcpy (copy, text);

            return copy;
        }

        GraphDef* loadGlob()
        {
            GraphDef* list = nullptr;
            SC_Filesystem::Glob* glob = SC_Filesystem::makeGlob (mPath);

            if (glob == nullptr)
                return nullptr;

            for (bfs::path path; ! (path = SC_Filesystem::globNext (glob)).empty();)
                if (isSynthDefFile (path))
                    list = readCheckedSynthDefFile (mWorld, path, list);

            SC_Filesystem::freeGlob (glob);
            return list;
        }
    };

    template <typename Command, typename... Args>
    SCErr perform (World* world, int size, char* data, ReplyAddress* reply, Args... args)
    {
        void* space = World_Alloc (world, sizeof (Command));

        if (space == nullptr)
            return kSCErr_OutOfRealTimeMemory;

        auto* command = new (space) Command (world, reply, args...);

        if (const int error = command->Init (data, size); error != kSCErr_None)
        {
            command->Delete();
            return error;
        }

        if (world->mRealTime)
            command->CallNextStage();
        else
            command->CallEveryStage();

        return kSCErr_None;
    }

    SCErr recv (World* world, int size, char* data, ReplyAddress* reply)
    {
        return perform<CheckedRecvCmd> (world, size, data, reply);
    }

    SCErr load (World* world, int size, char* data, ReplyAddress* reply)
    {
        return perform<CheckedLoadCmd> (world, size, data, reply, false);
    }

    SCErr loadDir (World* world, int size, char* data, ReplyAddress* reply)
    {
        return perform<CheckedLoadCmd> (world, size, data, reply, true);
    }

    void removeNamedCommand (const std::string& name)
    {
        // A walk of the table rather than a lookup, whose name hash relies on signed
        // wrap-around: that is the server's own code, this is ours.
        for (int i = 0; i < gCmdLib->TableSize(); ++i)
        {
            SC_LibCmd* command = gCmdLib->AtIndex (i);

            if (command != nullptr && std::strcmp (reinterpret_cast<const char*> (command->Name()), name.c_str()) == 0)
            {
                gCmdLib->Remove (command);
                delete command;
                return;
            }
        }
    }

    void replaceCommand (const char* name, uint32 number, SC_CommandFunc function)
    {
        removeServerCommand (name, number);
        NewCommand (name, number, function);
    }
} // namespace

void removeServerCommand (const char* name, uint32_t number)
{
    removeNamedCommand (name);
    removeNamedCommand (std::string ("/") + name);
    gCmdArray[number] = nullptr;
}

void replaceSynthDefCommands()
{
    replaceCommand ("d_recv", cmd_d_recv, recv);
    replaceCommand ("d_load", cmd_d_load, load);
    replaceCommand ("d_loadDir", cmd_d_loadDir, loadDir);
}
