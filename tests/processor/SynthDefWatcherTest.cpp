// The synth-definition folder watcher, driven by calling its timer callback: which file
// changes reload a definition, what a reload keeps and changes in the state and the
// server, how hostile files are refused, and how its metadata texts are read.
#include "readControlSpecs.h"
#include "server/ServerTestSupport.h"
#include "support/StateBuilder.h"
#include "support/TestPatches.h"

#include <SC_Graph.h>
#include <SC_Group.h>
#include <SC_Prototypes.h>
#include <SC_World.h>
#include <gtest/gtest.h>

#include <cmath>

using namespace servertest;

namespace synthDefWatcherTest
{
    using TestPatches::sineWithCutoff;

    // One plain synth, one voices node and a second synth for the tests where two nodes matter.
    constexpr int32_t synthID = 1001, voicesID = 1002, secondSynthID = 1003;
    // Each successful reload logs a line starting with this; reloads() counts those lines.
    const juce::String reloadedLine{ "Auto-reloaded SynthDef: " };

    // "sine" with one control more, so a reload is visible in the server's node.
    class Watcher : public ::testing::Test
    {
    public:
        /** Boots with the state of @p builder watching the test's folder. */
        void boot (StateBuilder& builder)
        {
            // The options go into the state before it is set, so the watcher starts with
            // prepareToPlay. The ASSERTs stop the test if the world or the timer did not start.
            builder.setServerOption (StateIds::srvAutoReloadSynthDefs, true);
            builder.setServerOption (StateIds::srvSynthDefPath, juce::String (folder.path()));
            const auto blob = builder.toBlob();
            processor.setStateInformation (blob.getData(), (int) blob.getSize());
            processor.prepareToPlay (48000.0, 64);
            ASSERT_NE (processor.getWorld(), nullptr);
            ASSERT_TRUE (processor.getSynthDefWatcher().isTimerRunning());
        }

        /** A state with one fxnode playing "sine" at a set frequency, its amp on bus 3. */
        void bootOneSine()
        {
            StateBuilder builder;
            // freq 880 and amp 0.25 are user values, and amp is mapped to bus 3, which holds 0.5.
            // A reload must keep all three.
            auto synth = builder.addSynth (synthID, sineDefinition());
            StateBuilder::setParameter (synth, "freq", 880.0);
            StateBuilder::setParameter (synth, "amp", 0.25);
            StateBuilder::mapParameter (synth, "amp", 3);
            builder.setControlBus (3, 0.5);
            boot (builder);
        }

        /** Writes @p bytes to @p name in the folder with a modification time @p secondsAhead
            from now, so each rewrite lands in a later second without sleeping.
        */
        juce::File writeFile (const juce::String& name, const void* data, size_t size, int secondsAhead)
        {
            const auto file = folder.getFile().getChildFile (name);
            {
                // Not replaceWithData, which deletes the file for no bytes.
                juce::FileOutputStream out (file);
                EXPECT_TRUE (out.openedOk());
                // Position 0 and truncate, so a shorter rewrite leaves no tail from a longer
                // earlier file.
                out.setPosition (0);
                out.truncate();

                // An empty vector's data may be null, which JUCE's write passes to memcpy.
                if (size > 0)
                    out.write (data, size);
            }
            // Done after the stream is closed at the end of the block above, so writing cannot
            // move the time again.
            setTime (file, secondsAhead);
            return file;
        }

        juce::File writeDefinition (const SynthDefWriter& def, int secondsAhead, const juce::String& name = {})
        {
            const auto bytes = def.build();
            // The file is named after the definition unless a name is given, which lets the name
            // on disk differ from the one in the header.
            return writeFile (name.isEmpty() ? juce::String (def.getName()) + ".scsyndef" : name, bytes.data(),
                              bytes.size(), secondsAhead);
        }

        void writeText (const juce::String& name, const juce::String& text)
        {
            // Unlike writeFile, this leaves the modification time at the time of writing.
            EXPECT_TRUE (folder.getFile().getChildFile (name).replaceWithText (text));
        }

        static void setTime (const juce::File& file, int secondsAhead)
        {
            // Rounded down to a whole second, so different secondsAhead values always give times
            // in different seconds.
            const auto now = juce::Time::getCurrentTime().toMilliseconds() / 1000 * 1000;
            EXPECT_TRUE (file.setLastModificationTime (juce::Time (now + secondsAhead * 1000)));
        }

        // Calls the timer callback directly, so each poll happens exactly where the test puts it.
        void poll() { processor.getSynthDefWatcher().timerCallback(); }

        juce::ValueTree rootNode() { return processor.getState().getChildWithName (StateIds::rootnode); }

        juce::ValueTree parameter (juce::ValueTree node, const juce::String& name)
        {
            return node.getChildWithName (StateIds::parameters).getChildWithProperty (StateIds::pName, name);
        }

        Graph* graph (int32_t id)
        {
            const juce::ScopedLock lock (processor.getServerLock());
            Node* node = World_GetNode (processor.getWorld(), id);
            // A group or a missing node gives null, so callers only ever get a synth's Graph.
            return node != nullptr && ! node->mIsGroup ? reinterpret_cast<Graph*> (node) : nullptr;
        }

        int numControls (int32_t id)
        {
            auto* g = graph (id);
            // -1 means no synth node with this ID exists.
            return g != nullptr ? (int) g->mNumControls : -1;
        }

        float peak()
        {
            float result = 0.0f;

            // Sixteen blocks, keeping the largest absolute sample, show whether the node still
            // sounds.
            for (const float sample : runBlocks (processor, 16))
                result = std::max (result, std::abs (sample));

            return result;
        }

        int reloads() { return countLogLines (processor, reloadedLine); }

        TempFolder folder;
        // Declared after the folder, so the processor and its watcher are destroyed before the
        // folder.
        SindralAudioProcessor processor;
    };

    //==============================================================================
    TEST_F (Watcher, ARewrittenDefinitionIsReloadedKeepingTheUsersValues)
    {
        writeDefinition (sineDefinition(), 0);
        bootOneSine();
        poll(); // records the file as it is

        Graph* before = graph (synthID);
        ASSERT_NE (before, nullptr);
        // "sine" has three controls and sineWithCutoff four, so the count shows which definition
        // the node was built from.
        EXPECT_EQ (numControls (synthID), 3);

        // The comment line is skipped. amp's fifth token is ignored. freq has only two numbers, so
        // it keeps its default range.
        writeText ("sine.spec", "# ranges for the new sine\ncutoff 20 20000 0.1\namp\t0 2 0.01 extra\nfreq 20 30\n");
        // Five seconds ahead, so the file is newer than the time recorded by the first poll.
        writeDefinition (sineWithCutoff(), 5);
        poll();

        EXPECT_EQ (reloads(), 1);
        EXPECT_TRUE (logContains (processor, reloadedLine + "sine"));

        const auto node = rootNode().getChild (0);
        EXPECT_EQ (node[StateIds::synthName].toString(), "sine");
        const auto blob = sineWithCutoff().build();
        ASSERT_NE (node[StateIds::synthBlob].getBinaryData(), nullptr);
        // The state now holds exactly the new file's bytes.
        EXPECT_EQ (*node[StateIds::synthBlob].getBinaryData(), juce::MemoryBlock (blob.data(), blob.size()));

        // The user's value and mapping stay; the new control starts unmapped with its own default.
        EXPECT_EQ ((double) parameter (node, "freq")[StateIds::pCurrentValue], 880.0);
        EXPECT_EQ ((int) parameter (node, "amp")[StateIds::pControlBus], 3);
        EXPECT_EQ ((double) parameter (node, "amp")[StateIds::pCurrentValue], 0.25);
        EXPECT_EQ ((int) parameter (node, "cutoff")[StateIds::pControlBus], -1);
        EXPECT_FALSE (parameter (node, "cutoff").hasProperty (StateIds::pCurrentValue));
        EXPECT_EQ ((double) parameter (node, "cutoff")[StateIds::pDefaultValue], 1000.0);

        // Ranges: from the .spec file where it has a full line, else the defaults.
        EXPECT_EQ (parameter (node, "cutoff")[StateIds::pRange].toString(), "20 20000 0.1");
        EXPECT_EQ (parameter (node, "amp")[StateIds::pRange].toString(), "0 2 0.01");
        EXPECT_EQ (parameter (node, "freq")[StateIds::pRange].toString(), "20 22000 0.1");
        const auto bus3 = processor.getState().getChildWithName (StateIds::controlbuses).getChild (3);
        // Bus 3, mapped to amp, takes amp's new range, and the host parameter for that bus ends at
        // 2.
        EXPECT_EQ (bus3[StateIds::cbRange].toString(), "0 2 0.01");
        EXPECT_EQ (processor.getBusParameter (3)->getNormalisableRange().end, 2.0f);

        // The server node was made anew from the new definition, with the user's frequency.
        auto* after = graph (synthID);
        ASSERT_NE (after, nullptr);
        EXPECT_EQ (numControls (synthID), 4);
        // Control 0 is freq, and 880 shows the user's value reached the new node.
        EXPECT_EQ (after->mControls[0], 880.0f);
        EXPECT_GT (peak(), 0.01f);

        // The same file unchanged is not read again.
        poll();
        EXPECT_EQ (reloads(), 1);
    }

    TEST_F (Watcher, HostileDefinitionFilesAreRefusedAndTheOldOneKeepsPlaying)
    {
        const auto good = sineDefinition().build();
        const auto replacement = sineWithCutoff().build();

        struct Case
        {
            const char* what;
            std::vector<uint8_t> bytes;
            const char* logLine;
        };

        auto truncated = replacement;
        truncated.resize (replacement.size() / 2);
        auto halfWritten = replacement;
        // Same length as the good file but zeros from the middle on.
        std::fill (halfWritten.begin() + (long) replacement.size() / 2, halfWritten.end(), 0);
        auto badInput = replacement;
        badInput[badInput.size() - 8] = 0x7f; // the last unit's input points far past the table

        const Case cases[] = {
            { "not a definition", { 'n', 'o', 't', ' ', 'a', ' ', 'd', 'e', 'f' }, "Invalid SynthDef header" },
            { "empty", {}, "Invalid SynthDef header" },
            { "a header and nothing else",
              { 'S', 'C', 'g', 'f', 0, 0, 0, 2, 0, 1, 4, 's', 'i', 'n', 'e' },
              "Refusing synth definition" },
            { "version 7", { 'S', 'C', 'g', 'f', 0, 0, 0, 7, 0, 1 }, "SynthDef version 7 not supported" },
            { "truncated", truncated, "" },
            { "half written", halfWritten, "" },
            { "an input out of range", badInput, "" },
        };

        int secondsAhead = 0;
        writeDefinition (sineDefinition(), secondsAhead);
        bootOneSine();
        poll();
        const auto before = peak();
        ASSERT_GT (before, 0.01f);
        const int rebuilds = countLogLines (processor, "Rebuilding node tree");

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            const auto linesBefore = processor.getLogger().getLines().size();
            // Each case gets a later second, so every write counts as a change.
            writeFile ("sine.scsyndef", c.bytes.data(), c.bytes.size(), ++secondsAhead);
            poll();

            // Something says why, and nothing claims a reload.
            EXPECT_GT (processor.getLogger().getLines().size(), linesBefore);
            // An empty log line means only that some new line must appear, without a fixed text.
            if (*c.logLine != '\0')
                EXPECT_TRUE (logContains (processor, c.logLine));
            // reloads() counts over the whole log, so it must stay 0 through every case.
            EXPECT_EQ (reloads(), 0);

            const auto node = rootNode().getChild (0);
            ASSERT_NE (node[StateIds::synthBlob].getBinaryData(), nullptr);
            EXPECT_EQ (*node[StateIds::synthBlob].getBinaryData(), juce::MemoryBlock (good.data(), good.size()));
            // The running node was left alone: no rebuild, the old definition sounding on.
            EXPECT_EQ (countLogLines (processor, "Rebuilding node tree"), rebuilds);
            EXPECT_EQ (numControls (synthID), 3);
            // Within 1 percent of the level measured before the first bad file.
            EXPECT_NEAR (peak(), before, 0.01f * before);
        }

        // A good file after all that is taken.
        writeDefinition (sineWithCutoff(), ++secondsAhead);
        poll();
        EXPECT_EQ (reloads(), 1);
        EXPECT_EQ (numControls (synthID), 4);
    }

    TEST_F (Watcher, FilesAppearingVanishingAndReplacedBetweenPolls)
    {
        writeDefinition (sineDefinition(), 0);
        StateBuilder builder;
        builder.addSynth (synthID, sineDefinition());
        builder.addSynth (secondSynthID, sineDefinition ("other"));
        boot (builder);
        poll();

        // Appearing after the watch began: recorded on its first poll, reloaded only when it changes.
        const auto other = writeDefinition (sineWithCutoff ("other"), 1);
        poll();
        EXPECT_EQ (reloads(), 0);
        EXPECT_EQ (numControls (secondSynthID), 3);
        // Only the time moves. The content already has four controls, but node 1003 gets them only
        // now.
        setTime (other, 2);
        poll();
        EXPECT_EQ (reloads(), 1);
        EXPECT_EQ (numControls (secondSynthID), 4);

        // Vanishing: nothing happens; coming back later with a later time reloads it.
        ASSERT_TRUE (other.deleteFile());
        poll();
        EXPECT_EQ (reloads(), 1);
        // Written back with three controls and a later time than the deleted file had.
        writeDefinition (sineDefinition ("other"), 3);
        poll();
        EXPECT_EQ (reloads(), 2);
        EXPECT_EQ (numControls (secondSynthID), 3);

        // Replaced by a rename over it, as editors and compilers save.
        const auto staged = writeDefinition (sineWithCutoff(), 4, "sine.tmp");
        // The rename leaves a later time at the watched path, which counts as a change to
        // sine.scsyndef.
        ASSERT_TRUE (staged.moveFileTo (folder.getFile().getChildFile ("sine.scsyndef")));
        poll();
        EXPECT_EQ (reloads(), 3);
        EXPECT_EQ (numControls (synthID), 4);

        // Files that are not definitions, and subfolders, are not looked at.
        writeFile ("notes.txt", "x", 1, 5);
        ASSERT_TRUE (folder.getFile().getChildFile ("sub").createDirectory());
        const auto nested = sineWithCutoff ("other").build();
        const auto nestedFile = folder.getFile().getChildFile ("sub").getChildFile ("other.scsyndef");
        ASSERT_TRUE (nestedFile.replaceWithData (nested.data(), nested.size()));
        poll();
        // Even with its time moved, the nested file does not touch node 1003, which keeps three
        // controls.
        setTime (nestedFile, 6);
        poll();
        EXPECT_EQ (reloads(), 3);
        EXPECT_EQ (numControls (secondSynthID), 3);
    }

    TEST_F (Watcher, AMissingFolderOrAFileInItsPlaceIsPolledWithoutEffect)
    {
        StateBuilder builder;
        builder.addSynth (synthID, sineDefinition());
        boot (builder);
        // A copy of the node tree, to show that polling a bad path leaves it unchanged.
        const auto initialTree = rootNode().createCopy();

        const juce::String places[] = { folder.child ("missing"), folder.child ("plain-file") };
        ASSERT_TRUE (folder.getFile().getChildFile ("plain-file").replaceWithText ("not a folder"));

        for (const auto& place : places)
        {
            SCOPED_TRACE (place);
            // Changing the path in the running state must leave the timer on.
            serverRoot (processor).setProperty (StateIds::srvSynthDefPath, place, nullptr);
            ASSERT_TRUE (processor.getSynthDefWatcher().isTimerRunning());
            poll();
            // A second poll checks that looking at the same bad path again is also harmless.
            poll();
            EXPECT_TRUE (processor.getSynthDefWatcher().isTimerRunning());
            EXPECT_TRUE (rootNode().isEquivalentTo (initialTree));
        }

        // The folder made later is taken up by the polls that follow.
        const auto later = folder.getFile().getChildFile ("missing");
        ASSERT_TRUE (later.createDirectory());
        // The path is set again now that the folder exists.
        serverRoot (processor).setProperty (StateIds::srvSynthDefPath, places[0], nullptr);
        writeDefinition (sineWithCutoff(), 0, "missing/sine.scsyndef");
        poll();
        // The first poll records the file; the later time then brings the reload.
        setTime (later.getChildFile ("sine.scsyndef"), 1);
        poll();
        EXPECT_EQ (reloads(), 1);
    }

    TEST_F (Watcher, TheHeaderNameChoosesTheNodesAndEveryMatchIsRewritten)
    {
        // File a.scsyndef holds definition "b"; its metadata comes from a.txarcmeta, not a.spec.
        StateBuilder builder;
        auto group = builder.addGroup (1000);
        builder.addSynth (synthID, sineDefinition ("b"), group);
        builder.addVoices (voicesID, sineDefinition ("b"), "0 127", group);
        builder.addSynth (secondSynthID, sineDefinition ("b"));
        // 1001 and 1002 sit in group 1000, and 1003 at the top level, all using "b". 1004 uses
        // "a", the file's own name, and must be left alone.
        builder.addSynth (1004, sineDefinition ("a"));
        writeDefinition (sineDefinition ("b"), 0, "a.scsyndef");
        boot (builder);
        poll();

        // A text archive pairing 'cutoff' with ControlSpec block 6. Its 5 500 0.5 must win over
        // a.spec's line, which would give 1 2 3.
        writeText ("a.txarcmeta", "var o, p;\no = [ 'cutoff', o[6], 'specs', o[2] ];\np = [\n"
                                  "  // ControlSpec\n  6, [ minval: 5, maxval: 500, warp: o[7], step: 0.5 ],\n];\n");
        writeText ("a.spec", "cutoff 1 2 3\n");
        writeDefinition (sineWithCutoff ("b"), 1, "a.scsyndef");
        poll();

        EXPECT_EQ (reloads(), 1);
        // The group's two children (the synth and the voices) and the top-level synth 1003.
        const juce::ValueTree rewritten[] = { rootNode().getChild (0).getChild (0),
                                              rootNode().getChild (0).getChild (1), rootNode().getChild (1) };

        for (const auto& node : rewritten)
        {
            EXPECT_EQ (node.getChildWithName (StateIds::parameters).getNumChildren(), 4);
            EXPECT_EQ (parameter (node, "cutoff")[StateIds::pRange].toString(), "5 500 0.5");
        }

        EXPECT_EQ (numControls (synthID), 4);
        EXPECT_EQ (numControls (secondSynthID), 4);
        // Node 1004 keeps three parameters, and its server node keeps three controls.
        EXPECT_EQ (rootNode().getChild (2).getChildWithName (StateIds::parameters).getNumChildren(), 3);
        EXPECT_EQ (numControls (1004), 3);

        // A definition that no node uses changes nothing and prints nothing.
        writeDefinition (sineWithCutoff ("unused"), 2, "a.scsyndef");
        const int rebuilds = countLogLines (processor, "Rebuilding node tree");
        poll();
        EXPECT_EQ (reloads(), 1);
        EXPECT_EQ (countLogLines (processor, "Rebuilding node tree"), rebuilds);
    }

    TEST_F (Watcher, AFrontEndDefinitionInAVoiceKeepsItsGateAndStillReleases)
    {
        writeDefinition (TestPatches::sineVoice ("nm"), 0);
        StateBuilder builder;
        builder.addVoices (voicesID, TestPatches::sineVoice ("nm"));
        boot (builder);
        poll();

        // Names in argument order, controls numbered by rate: gate is control 5, freq 4.
        writeDefinition (TestPatches::argumentOrderVoice(), 5);
        poll();
        ASSERT_EQ (reloads(), 1);
        juce::StringArray names;
        const auto parameters = rootNode().getChild (0).getChildWithName (StateIds::parameters);
        for (int i = 0; i < parameters.getNumChildren(); ++i)
            names.add (parameters.getChild (i)[StateIds::pName].toString() + "@" +
                       parameters.getChild (i)[StateIds::pIdx].toString());
        EXPECT_EQ (names.joinIntoString (","), "i_phase@0,t_trig@1,a_in@2,out@3,freq@4,gate@5");

        // Lists the voices group's children under the server lock; each child is taken as a voice.
        const auto voiceGraphs = [this]
        {
            const juce::ScopedLock lock (processor.getServerLock());
            std::vector<Graph*> graphs;
            if (auto* group = reinterpret_cast<Group*> (World_GetNode (processor.getWorld(), voicesID)))
                for (Node* child = group->mHead; child != nullptr; child = child->mNext)
                    graphs.push_back (reinterpret_cast<Graph*> (child));
            return graphs;
        };
        // Runs one server-sized block, with a note 69 message if status is non-zero, and returns
        // channel 0's peak.
        const auto hostBlock = [this] (uint8_t status, uint8_t velocity)
        {
            juce::AudioBuffer<float> buffer (2, SindralAudioProcessor::serverBlockSize);
            buffer.clear();
            juce::MidiBuffer midi;
            if (status != 0)
            {
                const uint8_t bytes[] = { status, 69, velocity };
                midi.addEvent (bytes, 3, 0);
            }
            processor.processBlock (buffer, midi);
            return buffer.getMagnitude (0, 0, buffer.getNumSamples());
        };

        // Note on, velocity 127.
        hostBlock (0x90, 127);
        auto voices = voiceGraphs();
        ASSERT_EQ (voices.size(), 1u);
        EXPECT_EQ (voices[0]->mControls[4], 440.0f);
        EXPECT_EQ (voices[0]->mControls[5], 1.0f);
        // freq is 440 at control 4, gate is 1 at control 5, and i_phase keeps 0.25 at control 0,
        // so each value landed at its rate-ordered index.
        EXPECT_EQ (voices[0]->mControls[0], 0.25f);

        hostBlock (0x80, 0);
        voices = voiceGraphs();
        ASSERT_EQ (voices.size(), 1u);
        // Note off sets gate to 0, but the voice stays until its release ends.
        EXPECT_EQ (voices[0]->mControls[5], 0.0f);

        // The 50 ms release ends with the voice freeing itself.
        for (int block = 0; block < 100; ++block)
            hostBlock (0, 0);
        EXPECT_TRUE (voiceGraphs().empty());
    }

    TEST_F (Watcher, ARestartedWatchOnlyRecordsWhatIsThere)
    {
        // Three files in the folder, of which only "sine" is used by a node.
        for (const auto* name : { "a", "b", "sine" })
            writeDefinition (sineDefinition (name), 0);

        StateBuilder builder;
        builder.addSynth (synthID, sineDefinition());
        boot (builder);
        poll();
        EXPECT_EQ (reloads(), 0);

        // Changed while not watched, then watched again: taken as known.
        processor.releaseResources();
        writeDefinition (sineWithCutoff(), 3);
        processor.prepareToPlay (48000.0, 64);
        poll();
        EXPECT_EQ (reloads(), 0);
        // The restarted watch takes the changed file as its starting point, so the node keeps
        // three controls.
        EXPECT_EQ (numControls (synthID), 3);
    }

    //==============================================================================
    TEST (ControlSpecTexts, TextArchivePairsQuotedNamesWithTheirControlSpecObjects)
    {
        struct Case
        {
            const char* what;
            const char* text;
            ControlSpecList expected;
        };

        // A quoted symbol followed by o[n] names ControlSpec block n. The block gives "min max
        // step" from its minval, maxval and step entries, and a block without step gives nothing.
        // 'specs' and 'spec' are skipped, as is a symbol with no reference after it.
        const Case cases[] = {
            { "a named spec",
              "'freq', o[6]\n// ControlSpec\n6, [ minval: 20, maxval: 20000, step: 0 ]\n",
              { { "freq", "20 20000 0" } } },
            { "no step entry", "'freq', o[6]\n// ControlSpec\n6, [ minval: 20, maxval: 20000, warp: o[7] ]\n", {} },
            { "a later block of the same object wins",
              "'q', o[3]\n// ControlSpec\n3, [ minval: 1, maxval: 2, step: 3 ]\n// ControlSpec\n3, [ minval: 4, "
              "maxval: 5, "
              "step: 6 ]\n",
              { { "q", "4 5 6" } } },
            { "the specs dictionary's own names are skipped",
              "'specs', o[1], 'spec', o[1], 'amp', o[1]\n// ControlSpec\n1, [ minval: 0, maxval: 1, step: 0.01 ]\n",
              { { "amp", "0 1 0.01" } } },
            { "a symbol without a reference is passed over",
              "'units', 'amp', o[2]\n// ControlSpec\n2, [ minval: 0, maxval: 1, step: 0 ]\n",
              { { "amp", "0 1 0" } } },
            { "nested brackets stay inside the block; last value ends at the bracket",
              "'x', o[4]\n// ControlSpec\n4, [ grid: [ 1, 2 ], minval: -1, maxval: 1, step: 0.5 ]\n",
              { { "x", "-1 1 0.5" } } },
            { "a name used twice is listed twice",
              "'x', o[4], 'x', o[4]\n// ControlSpec\n4, [ minval: 0, maxval: 1, step: 1 ]\n",
              { { "x", "0 1 1" }, { "x", "0 1 1" } } },
            { "an unclosed block gives nothing",
              "'x', o[4]\n// ControlSpec\n4, [ minval: 0, maxval: 1, step: 1 \n",
              {} },
            { "a reference that is never closed",
              "// ControlSpec\n4, [ minval: 0, maxval: 1, step: 1 ]\n'x', o[4",
              {} },
            { "a lone quote", "'", {} },
            { "empty", "", {} },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            // Compared as an ordered list, so both order and repeats matter.
            EXPECT_EQ (readTextArchiveSpecs (c.text), c.expected);
        }
    }

    TEST (ControlSpecTexts, SpecLinesNeedANameAndThreeNumbers)
    {
        struct Case
        {
            const char* text;
            ControlSpecList expected;
        };

        // A line gives a spec only with a name and three numbers. Extra tokens are ignored, lines
        // starting with '#' are skipped, and tabs and CR are treated as separators or trimmed.
        const Case cases[] = {
            { "cutoff 20 20000 0.1 fifth", { { "cutoff", "20 20000 0.1" } } },
            { "cutoff 20 20000", {} },
            { "# cutoff 20 20000 0.1", {} },
            { "\n\n  \t amp\t0 1 0.01  \r\n", { { "amp", "0 1 0.01" } } },
            { "a 1 2 3\nb 4 5 6", { { "a", "1 2 3" }, { "b", "4 5 6" } } },
            // Two separators in a row give an empty token, which takes a place.
            { "a  1 2 3", { { "a", " 1 2" } } },
            { "", {} },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.text);
            EXPECT_EQ (readSpecLines (c.text), c.expected);
        }
    }

} // namespace synthDefWatcherTest
