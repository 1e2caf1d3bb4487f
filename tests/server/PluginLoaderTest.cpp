// Loading unit-generator plug-in files from plug-in folders at the first boot.
#include "ServerTestSupport.h"

#include "engine/loadPluginDirectory.h"
#include "engine/shutdownServerWorld.h"

#include <SC_Lib_Cintf.h>
#include <SC_UnitDef.h>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace servertest;

namespace pluginLoaderTest
{
    // Path of a built test plug-in: the target name plus ".so" inside KELDRA_TEST_PLUGIN_DIR.
    juce::File builtPlugin (const char* target)
    {
        return juce::File (KELDRA_TEST_PLUGIN_DIR).getChildFile (juce::String (target) + ".so");
    }

    // Copies a built plug-in to @p relativePath inside @p folder, creating folders on the way.
    juce::File place (const TempFolder& folder, const char* target, const juce::String& relativePath)
    {
        // Missing parent folders are created first so that nested placements work.
        const auto destination = folder.getFile().getChildFile (relativePath);
        destination.getParentDirectory().createDirectory();
        // A failed copy fails the test but still returns the intended path.
        EXPECT_TRUE (builtPlugin (target).copyFileTo (destination)) << relativePath;
        return destination;
    }

    // Records what the plug-ins' load and unload entries do.
    class PluginLog
    {
    public:
        // The variable is overwritten if already set, and removed in the destructor, so each log
        // sees only the plug-in activity of its own lifetime.
        PluginLog() { setenv ("KELDRA_TEST_PLUGIN_LOG", file.getFullPathName().toRawUTF8(), 1); }
        ~PluginLog() { unsetenv ("KELDRA_TEST_PLUGIN_LOG"); }

        juce::StringArray lines() const
        {
            juce::StringArray result;
            // A missing log file reads as an empty string, giving no lines.
            result.addLines (file.loadFileAsString());
            result.removeEmptyStrings();
            return result;
        }

    private:
        TempFolder folder;
        // Initialised from folder, which is declared first and so exists by then.
        juce::File file{ folder.getFile().getChildFile ("plugins.log") };
    };

    // A booted processor, so that the interface table and unit table exist.
    class PluginLoader : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // pluginLog is declared before processor, so the log variable is set before the
            // processor is constructed and stays set until after it is destroyed.
            processor.prepareToPlay (48000.0, 512);
            ASSERT_NE (processor.getWorld(), nullptr);
        }

        std::string loadCapturingStdout (const juce::File& folder, bool reportErrors)
        {
            ::testing::internal::CaptureStdout();
            loadPluginDirectory (folder.getFullPathName().toStdString(), reportErrors);
            // Flushed so buffered output is inside the capture before it is read.
            std::fflush (stdout);
            return ::testing::internal::GetCapturedStdout();
        }

        PluginLog pluginLog;
        SindralAudioProcessor processor;
    };

    TEST (PluginLoaderAtBoot, LoadsFoldersInOrderSkippingRegisteredNamesAndIgnoredFolders)
    {
        PluginLog pluginLog;
        TempFolder a, b;
        // The only file in folder a that should load.
        const auto foo = place (a, "TestPlugFirst", "Foo.so");

        // Each of these holds TestPlugSecond, so if any of them were loaded, a "load
        // TestPlugSecond" line would appear before or besides the one from folder b: built-in
        // group names, the _supernova suffix, an upper-case or versioned extension, and files
        // inside help, .git and ignore folders.
        for (const char* skipped : { "IOUGens.so", "KelUGens.so", "UIUGens.so", "Foo_supernova.so", "Foo.SO",
                                     "Foo.so.1", "help/Bar.so", ".git/Baz.so", "ignore/Qux.so" })
            place (a, "TestPlugSecond", skipped);

        // Two levels deep, so the walk through folder b has to recurse.
        const auto second = place (b, "TestPlugSecond", "nested/deeper/Second.so");

        SindralAudioProcessor processor;
        // The trailing colon leaves an empty third entry, which is reported as a folder that
        // cannot be opened.
        serverRoot (processor).setProperty (StateIds::srvPluginPath,
                                            juce::String (a.path()) + ":" + juce::String (b.path()) + ":", nullptr);
        processor.prepareToPlay (48000.0, 512);
        ASSERT_NE (processor.getWorld(), nullptr);

        // Folder a's plug-in loads before folder b's, following the entries left to right.
        EXPECT_EQ (pluginLog.lines(), juce::StringArray ({ "load TestPlugFirst", "load TestPlugSecond" }));
        EXPECT_EQ (countLogLines (processor, "Loading plugin: "), 2);
        EXPECT_TRUE (logContains (processor, "Loading plugin: " + foo.getFullPathName()));
        EXPECT_TRUE (logContains (processor, "Loading plugin: " + second.getFullPathName()));
        EXPECT_TRUE (logContains (processor, "*** ERROR: open directory failed '': "));
        EXPECT_TRUE (hasUnit ("TestPlugFirst"));
        EXPECT_TRUE (hasUnit ("TestPlugSecond"));
        // One kept handle for each file that loaded.
        EXPECT_EQ (pluginHandles().size(), 2u);

        // The empty entry is reported after both folders were scanned.
        const auto lines = processor.getLogger().getLines();
        int secondLine = -1, emptyLine = -1;

        // The last matching line wins for each index, and each stays -1 if no line matches.
        for (int i = 0; i < lines.size(); ++i)
        {
            if (lines[i].contains (second.getFullPathName()))
                secondLine = i;
            if (lines[i].contains ("open directory failed ''"))
                emptyLine = i;
        }

        // Holds only if the empty entry is handled after the second folder has been walked.
        EXPECT_LT (secondLine, emptyLine);
    }

    TEST (PluginLoaderAtBoot, ALaterBootDoesNotScanAgain)
    {
        PluginLog pluginLog;
        TempFolder a;
        place (a, "TestPlugFirst", "First.so");

        SindralAudioProcessor processor;
        processor.prepareToPlay (48000.0, 512);
        // The plug-in folder is set only after the first boot, so only the reboot at 44100 could
        // pick it up.
        serverRoot (processor).setProperty (StateIds::srvPluginPath, juce::String (a.path()), nullptr);
        processor.prepareToPlay (44100.0, 512);

        ASSERT_NE (processor.getWorld(), nullptr);
        // No load line means the reboot did not scan for plug-ins.
        EXPECT_TRUE (pluginLog.lines().isEmpty());
        EXPECT_FALSE (hasUnit ("TestPlugFirst"));
    }

    TEST (PluginLoaderAtBoot, AnEntryIsCutToItsFirst255Characters)
    {
        PluginLog pluginLog;
        TempFolder base;
        // Leaves room so that base, a slash and room "f" characters make exactly 255; a base of 30
        // characters gives room = 224 and 30 + 1 + 224 = 255.
        const int room = 255 - (base.getFile().getFullPathName().length() + 1);
        // Guards against a temporary path so long that no folder name fits.
        ASSERT_GT (room, 10);
        const auto folder = base.getFile().getChildFile (juce::String::repeatedString ("f", room));
        ASSERT_EQ (folder.getFullPathName().length(), 255);
        ASSERT_TRUE (folder.createDirectory());
        ASSERT_TRUE (builtPlugin ("TestPlugFirst").copyFileTo (folder.getChildFile ("First.so")));

        SindralAudioProcessor processor;
        serverRoot (processor).setProperty (StateIds::srvPluginPath,
                                            folder.getFullPathName() + juce::String::repeatedString ("x", 45), nullptr);
        processor.prepareToPlay (48000.0, 512);

        EXPECT_EQ (pluginLog.lines(), juce::StringArray ({ "load TestPlugFirst" }));
    }

    TEST_F (PluginLoader, FilesThatAreNotUsablePluginsAreReportedAndTheWalkGoesOn)
    {
        TempFolder folder;
        // Plain text with a .so name, which the dynamic loader cannot open.
        folder.getFile().getChildFile ("NotAPlugin.so").replaceWithText ("plain text, not a shared object\n");
        const auto noVersion = place (folder, "TestPlugNoVersion", "NoVersion.so");
        const auto version2 = place (folder, "TestPlugVersion2", "Version2.so");
        // Placed inside a folder named SC3plugins.
        const auto version7 = place (folder, "TestPlugVersion7", "SC3plugins/Version7.so");
        // Its unit must not be defined, though no particular message is checked for it.
        place (folder, "TestPlugOtherServer", "OtherServer.so");
        place (folder, "TestPlugNoLoad", "NoLoad.so");
        place (folder, "TestPlugFirst", "Good.so");

        // Errors are reported, so every refusal is printed.
        const auto output = juce::String (loadCapturingStdout (folder.getFile(), true));

        EXPECT_TRUE (output.contains ("*** ERROR: dlopen '" +
                                      folder.getFile().getChildFile ("NotAPlugin.so").getFullPathName() + "' err '"));
        EXPECT_TRUE (output.contains ("ERROR: API version not found: " + noVersion.getFullPathName() +
                                      "\n    This file may not be a SuperCollider plugin.\n\n"));
        EXPECT_TRUE (output.contains ("ERROR: API version mismatch: " + version2.getFullPathName() +
                                      "\n"
                                      "    This plugin is not compatible with SuperCollider >=3.9.0\n"
                                      "    The plugin has not been loaded; please find or compile a newer version.\n"
                                      "    (Plugin's API version: 2. Expected: 3)\n\n"));
        EXPECT_TRUE (output.contains ("ERROR: API version mismatch: " + version7.getFullPathName() +
                                      "\n"
                                      "    This plugin uses an unknown version of the interface.\n"
                                      "    You may need to update SuperCollider in order to use it.\n"
                                      "    Releases of sc3-plugins can be downloaded from "));
        EXPECT_TRUE (output.contains ("    (Plugin's API version: 7. Expected: 3)\n"));
        // The message for the file without a load entry.
        EXPECT_TRUE (output.contains ("*** ERROR: dlsym load err '"));

        // The version messages reach standard output only, not the log.
        EXPECT_FALSE (logContains (processor, "API version"));
        // The loader's dlopen error does reach the log.
        EXPECT_TRUE (logContains (processor, "*** ERROR: dlopen"));

        EXPECT_EQ (pluginLog.lines(), juce::StringArray ({ "load TestPlugFirst" }));
        // Only Good.so keeps a handle, so each refused file is not kept open.
        EXPECT_EQ (pluginHandles().size(), 1u);
        EXPECT_TRUE (hasUnit ("TestPlugFirst"));
        EXPECT_FALSE (hasUnit ("TestPlugOtherServer"));
    }

    TEST_F (PluginLoader, TheCollectionDownloadLineAppearsOnlyForItsFiles)
    {
        TempFolder folder;
        place (folder, "TestPlugVersion2", "V2.so");
        const auto output = juce::String (loadCapturingStdout (folder.getFile(), true));
        EXPECT_TRUE (output.contains ("SuperCollider >=3.9.0"));
        // Version2.so sits outside an SC3plugins folder, so only the older-version message
        // appears.
        EXPECT_FALSE (output.contains ("Releases of sc3-plugins"));
    }

    TEST_F (PluginLoader, AMissingFolderIsReportedOnlyWhenAsked)
    {
        const auto missing = juce::File ("/nonexistent/keldra/plugins");

        const auto reported = juce::String (loadCapturingStdout (missing, true));
        // With reportErrors true, the path is printed with the system's error text.
        EXPECT_TRUE (reported.contains (
            "*** ERROR: open directory failed '/nonexistent/keldra/plugins': No such file or directory"));

        const auto silent = juce::String (loadCapturingStdout (missing, false));
        // With reportErrors false, nothing is printed for the same missing folder.
        EXPECT_TRUE (silent.isEmpty()) << silent;
    }

    TEST (PluginTeardown, AFailedWorldCreationUnloadsThePluginFilesAndNoWorldBootsAgain)
    {
        PluginLog pluginLog;
        TempFolder a, b;
        place (a, "TestPlugFirst", "First.so");
        // Folder b comes second in the path, so this plug-in loads after TestPlugFirst, and its
        // throwing load makes world creation fail.
        place (b, "TestPlugThrows", "Throws.so");
        // Counted before the processor exists, so any thread the failed boot leaves running shows
        // up as a difference.
        const int threadsBefore = countThreads();

        SindralAudioProcessor processor;
        serverRoot (processor).setProperty (StateIds::srvPluginPath,
                                            juce::String (a.path()) + ":" + juce::String (b.path()), nullptr);
        processor.prepareToPlay (48000.0, 512);

        // The exception from World_New leaves no world.
        EXPECT_EQ (processor.getWorld(), nullptr);
        EXPECT_TRUE (logContains (processor, "Exception in World_New: test plug-in refuses to load"));
        EXPECT_TRUE (logContains (processor, "*************** SuperCollider boot failed ***************"));
        // Both files are unloaded, in the same order they were loaded.
        EXPECT_EQ (pluginLog.lines(), juce::StringArray ({ "load TestPlugFirst", "load TestPlugThrows",
                                                           "unload TestPlugFirst", "unload TestPlugThrows" }));
        EXPECT_TRUE (pluginHandles().empty());
        EXPECT_TRUE (werePluginsUnloaded());

        // The disk worker is gone with them.
        EXPECT_EQ (countThreads(), threadsBefore);

        // Units whose code is gone must never run: no later boot in this process.
        processor.prepareToPlay (48000.0, 512);
        // The process refuses any later boot once the plug-ins have been unloaded.
        EXPECT_EQ (processor.getWorld(), nullptr);
        EXPECT_TRUE (logContains (processor, "The server's plug-ins were unloaded after a failed boot"));
    }

    TEST (PluginTeardown, ASecondUnloadingTeardownFindsNothingLeft)
    {
        PluginLog pluginLog;
        TempFolder a;
        place (a, "TestPlugFirst", "First.so");

        {
            // The processor is destroyed at the closing brace, running the teardown that keeps
            // plug-ins loaded.
            SindralAudioProcessor processor;
            serverRoot (processor).setProperty (StateIds::srvPluginPath, juce::String (a.path()), nullptr);
            processor.prepareToPlay (48000.0, 512);
            ASSERT_NE (processor.getWorld(), nullptr);
        }

        // A teardown without unloading (the destructor's) keeps the file loaded.
        EXPECT_EQ (pluginHandles().size(), 1u);
        EXPECT_EQ (pluginLog.lines(), juce::StringArray ({ "load TestPlugFirst" }));

        // With no world and unloading requested, the first call unloads the kept file; the second
        // must do nothing.
        shutdownServerWorld (nullptr, true);
        shutdownServerWorld (nullptr, true);

        // A single unload line shows the second call found nothing left.
        EXPECT_EQ (pluginLog.lines(), juce::StringArray ({ "load TestPlugFirst", "unload TestPlugFirst" }));
        EXPECT_TRUE (pluginHandles().empty());
    }

} // namespace pluginLoaderTest
