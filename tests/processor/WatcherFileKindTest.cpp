// The synth-definition watcher reads regular files only: a pipe named like a definition or
// its metadata would hold the message thread until a writer came, and a link to a device
// might never end. (A regression shows here as a poll that does not return.)
#include "server/ServerTestSupport.h"
#include "support/StateBuilder.h"
#include "support/TestPatches.h"

#include <SC_Graph.h>
#include <SC_Prototypes.h>
#include <SC_World.h>
#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

using namespace servertest;

namespace watcherFileKindTest
{
    using TestPatches::sineWithCutoff;

    // Node ID the saved state gives the sine synth; numControls reads this node to tell which
    // definition is loaded, 3 controls for the plain sine and 4 once the version with a cutoff has
    // replaced it.
    constexpr int32_t synthID = 1001;

    bool setTime (const juce::File& file, int secondsAhead)
    {
        // Drops the milliseconds before adding the offset, so the time set is a whole second:
        // 12345678 ms becomes 12345000 ms, and five seconds ahead gives 12350000 ms.
        const auto now = juce::Time::getCurrentTime().toMilliseconds() / 1000 * 1000;
        // Returns false when the time cannot be set, which callers assert on.
        return file.setLastModificationTime (juce::Time (now + secondsAhead * 1000));
    }

    class WatcherFileKind : public ::testing::Test
    {
    protected:
        // Writes the sine definition into the temporary folder, then restores a state holding the
        // synth, with auto-reload on and the folder as the definition path, before prepareToPlay
        // builds the world that the later checks need.
        void SetUp() override
        {
            ASSERT_TRUE (sineDefinition().writeToFile (folder.child ("sine.scsyndef")));
            StateBuilder state;
            state.addSynth (synthID, sineDefinition());
            state.setServerOption (StateIds::srvAutoReloadSynthDefs, true);
            state.setServerOption (StateIds::srvSynthDefPath, juce::String (folder.path()));
            const auto blob = state.toBlob();
            processor.setStateInformation (blob.getData(), (int) blob.getSize());
            processor.prepareToPlay (48000.0, 512);
            ASSERT_NE (processor.getWorld(), nullptr);
        }

        // Runs one watcher scan at once on the calling thread, so each test decides exactly when
        // the folder is looked at instead of waiting for a timer.
        void poll() { processor.getSynthDefWatcher().timerCallback(); }

        int numControls (int32_t id)
        {
            // The node tree is read under the server lock.
            const juce::ScopedLock lock (processor.getServerLock());
            Node* node = World_GetNode (processor.getWorld(), id);
            // Gives -1 both for a missing node and for a group, so neither can pass for a synth
            // with controls.
            return node != nullptr && ! node->mIsGroup ? (int) reinterpret_cast<Graph*> (node)->mNumControls : -1;
        }

        juce::File file (const char* name) const { return folder.getFile().getChildFile (name); }

        TempFolder folder;
        SindralAudioProcessor processor;
    };

    TEST_F (WatcherFileKind, APipeOrALinkToADeviceNamedAsADefinitionIsNotRead)
    {
        // Each is first a regular file (or a link to one) of an old time, which the first poll
        // records; then it becomes the pipe or the link, of a later time, as a rewrite would.
        const auto old = file ("old.bytes");
        ASSERT_TRUE (old.replaceWithText ("old"));
        // A date far in the past, so every time later set through setTime counts as newer than
        // what the first poll recorded.
        ASSERT_TRUE (old.setLastModificationTime (juce::Time (2000, 0, 1, 0, 0)));

        struct Case
        {
            const char* name;
            const char* device; // null: a pipe
        };

        const Case cases[] = { { "pipe.scsyndef", nullptr },
                               { "zero.scsyndef", "/dev/zero" },
                               { "null.scsyndef", "/dev/null" } };

        // Every case starts as a link to the same old regular file, so the first poll finds a
        // readable file with the old time under each name.
        for (const auto& c : cases)
            ASSERT_EQ (symlink (old.getFullPathName().toRawUTF8(), file (c.name).getFullPathName().toRawUTF8()), 0);

        poll();

        for (const auto& c : cases)
        {
            const auto path = file (c.name).getFullPathName();
            // Removes only the link; old.bytes itself stays.
            ASSERT_EQ (unlink (path.toRawUTF8()), 0);

            if (c.device == nullptr)
            {
                ASSERT_EQ (mkfifo (path.toRawUTF8(), 0600), 0);
                // The pipe gets a time five seconds ahead so it looks rewritten; the device links
                // are left with whatever time they report.
                ASSERT_TRUE (setTime (file (c.name), 5));
            }
            else
            {
                ASSERT_EQ (symlink (c.device, path.toRawUTF8()), 0);
            }
        }

        // This scan must return even though the pipe has no writer and /dev/zero never ends; a
        // hang here is the failure the file guards against.
        poll();

        // Each name must be refused exactly once in the log, with its full path.
        for (const auto& c : cases)
            EXPECT_EQ (countLogLines (processor, "Synth definition file is not a regular file: " +
                                                     file (c.name).getFullPathName()),
                       1)
                << c.name;

        // Nothing was loaded from the refused entries, so the synth keeps the plain sine's three
        // controls.
        EXPECT_EQ (countLogLines (processor, "Auto-reloaded SynthDef:"), 0);
        EXPECT_EQ (numControls (synthID), 3);

        // A regular file is still read, also through a link.
        ASSERT_TRUE (sineWithCutoff().writeToFile (folder.child ("new.bytes")));
        // Turns one of the refused names back into a link, this time to a regular file holding the
        // definition with a cutoff.
        ASSERT_EQ (unlink (file ("null.scsyndef").getFullPathName().toRawUTF8()), 0);
        ASSERT_EQ (symlink (file ("new.bytes").getFullPathName().toRawUTF8(),
                            file ("null.scsyndef").getFullPathName().toRawUTF8()),
                   0);
        // Ten seconds ahead is later than the pipe's five, so this entry counts as changed on the
        // next poll.
        ASSERT_TRUE (setTime (file ("new.bytes"), 10));
        poll();
        // The log names the definition inside the file, sine, not the link's name.
        EXPECT_EQ (countLogLines (processor, "Auto-reloaded SynthDef: sine"), 1);
        EXPECT_EQ (numControls (synthID), 4);
    }

    TEST_F (WatcherFileKind, MetadataThatIsNoRegularFileIsPassedOverForTheSpecFile)
    {
        // The first poll records sine.scsyndef as it was written in SetUp.
        poll();
        // The spec file gives the cutoff range that must reach the parameter even when the
        // metadata file next to it is refused.
        ASSERT_TRUE (file ("sine.spec").replaceWithText ("cutoff 20 20000 0.1\n"));

        struct Case
        {
            const char* description;
            std::function<bool (const juce::File&)> make;
        };

        const Case cases[] = {
            { "a pipe", [] (const juce::File& f) { return mkfifo (f.getFullPathName().toRawUTF8(), 0600) == 0; } },
            { "a link to a device",
              [] (const juce::File& f) { return symlink ("/dev/zero", f.getFullPathName().toRawUTF8()) == 0; } },
        };

        // Grows by five for each case, 5 and then 10, so each rewrite of the definition is newer
        // than the last.
        int secondsAhead = 0;
        // Log lines are counted over the whole test, so the expected reload count rises by one per
        // case: 1, then 2.
        int reloads = 0;

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.description);
            const auto metadata = file ("sine.txarcmeta");
            // The result is ignored because on the first case no metadata file exists yet.
            unlink (metadata.getFullPathName().toRawUTF8());
            ASSERT_TRUE (c.make (metadata));

            ASSERT_TRUE (sineWithCutoff().writeToFile (folder.child ("sine.scsyndef")));
            ASSERT_TRUE (setTime (file ("sine.scsyndef"), secondsAhead += 5));
            poll();

            EXPECT_EQ (countLogLines (processor, "Auto-reloaded SynthDef: sine"), ++reloads);
            // Every reload refuses the metadata once, so its log count follows the reload count.
            EXPECT_EQ (
                countLogLines (processor, "Control spec file is not a regular file: " + metadata.getFullPathName()),
                reloads);
            // The first child of the root node is the reloaded synth; its cutoff parameter must
            // carry the range from the spec file.
            const auto cutoff = processor.getState()
                                    .getChildWithName (StateIds::rootnode)
                                    .getChild (0)
                                    .getChildWithName (StateIds::parameters)
                                    .getChildWithProperty (StateIds::pName, "cutoff");
            EXPECT_EQ (cutoff[StateIds::pRange].toString(), "20 20000 0.1");
            EXPECT_EQ (numControls (synthID), 4);
        }
    }

} // namespace watcherFileKindTest
