#include "SindralAudioProcessor.h"
#include "StateBlobChecker.h"
#include "StateIds.h"
#include "server/ServerTestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>

namespace stateBlobTest
{
    juce::MemoryBlock saveState (SindralAudioProcessor& processor)
    {
        juce::MemoryBlock blob;
        processor.getStateInformation (blob);
        return blob;
    }

    uint32_t readLittleEndian (const juce::MemoryBlock& block, size_t offset)
    {
        return juce::ByteOrder::littleEndianInt (static_cast<const char*> (block.getData()) + offset);
    }

    juce::MemoryBlock blobFromXmlText (const juce::String& xml, int lengthField)
    {
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        out.writeInt (lengthField);
        out << xml;
        out.writeByte (0);
        return out.getMemoryBlock();
    }

    // A K1 top element with extra attributes and children.
    juce::String rootWith (const juce::String& attributes, const juce::String& children = {})
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <root version=\"K1\" " + attributes + ">" + children +
               "</root>";
    }

    juce::String nested (const std::string& open, const std::string& close, int depth)
    {
        std::string text;
        text.reserve ((size_t) depth * (open.size() + close.size()));
        for (int i = 0; i < depth; ++i)
            text += open;
        for (int i = 0; i < depth; ++i)
            text += close;
        return juce::String (text);
    }

    juce::MemoryBlock blobOfTree (const juce::ValueTree& tree)
    {
        juce::MemoryBlock blob;
        juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), blob);
        return blob;
    }

    void restore (SindralAudioProcessor& processor, const juce::MemoryBlock& blob)
    {
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
    }

    TEST (StateBlob, LayoutIsMagicLengthXmlTextAndZeroByte)
    {
        SindralAudioProcessor processor;
        const auto blob = saveState (processor);

        ASSERT_GT (blob.getSize(), 9u);
        EXPECT_EQ (memcmp (blob.getData(), "VC2!", 4), 0);
        EXPECT_EQ (readLittleEndian (blob, 0), 0x21324356u);

        const auto length = readLittleEndian (blob, 4);
        EXPECT_EQ (length, blob.getSize() - 9);
        EXPECT_EQ (static_cast<const char*> (blob.getData())[blob.getSize() - 1], '\0');

        const juce::String text (juce::CharPointer_UTF8 (static_cast<const char*> (blob.getData()) + 8), length);
        EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <root "));
        EXPECT_FALSE (text.containsChar ('\n'));

        auto xml = juce::parseXML (text);
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getTagName(), "root");
        EXPECT_EQ (xml->getAttributeName (0), "nodeCount");
        EXPECT_EQ (xml->getAttributeName (1), "version");
        EXPECT_EQ (xml->getAttributeName (2), "gain");
        EXPECT_EQ (xml->getStringAttribute ("version"), "K1");

        juce::StringArray children;
        for (auto* child : xml->getChildIterator())
            children.add (child->getTagName());
        EXPECT_EQ (children, juce::StringArray ({ "controlbuses", "rootnode", "srvRoot", "scratchpad" }));

        auto* buses = xml->getChildByName ("controlbuses");
        ASSERT_EQ (buses->getNumChildElements(), 62);
        auto* bus7 = buses->getChildElement (7);
        EXPECT_EQ (bus7->getStringAttribute ("cbName"), "Control Bus 7");
        EXPECT_EQ (bus7->getStringAttribute ("cbIdx"), "7");
        EXPECT_EQ (bus7->getStringAttribute ("cbRange"), "0 1 0.001");
        EXPECT_EQ (bus7->getStringAttribute ("cbValue"), "0.5");
    }

    TEST (StateBlob, BinaryPropertiesAreSizePrefixedBase64Attributes)
    {
        SindralAudioProcessor processor;
        juce::MemoryBlock synth;
        for (int i = 0; i < 300; ++i)
            synth.append ("\x00\xff\x7fSCgf" + (i % 7), 1);

        juce::ValueTree fx (StateIds::fxnode);
        fx.setProperty (StateIds::synthName, "bytes", nullptr);
        fx.setProperty (StateIds::synthBlob, synth, nullptr);
        processor.getState().getChildWithName (StateIds::rootnode).appendChild (fx, nullptr);

        const auto blob = saveState (processor);
        const juce::String text (juce::CharPointer_UTF8 (static_cast<const char*> (blob.getData()) + 8),
                                 readLittleEndian (blob, 4));
        EXPECT_TRUE (text.contains ("base64:synthBlob=\"" + synth.toBase64Encoding() + "\""));

        SindralAudioProcessor restored;
        restore (restored, blob);
        const auto back = restored.getState().getChildWithName (StateIds::rootnode).getChild (0);
        const auto* bytes = back[StateIds::synthBlob].getBinaryData();
        ASSERT_NE (bytes, nullptr);
        EXPECT_EQ (*bytes, synth);
    }

    TEST (StateBlob, SaveRestoreSaveIsByteForByte)
    {
        SindralAudioProcessor first;
        first.getBusParameter (5)->setValueNotifyingHost (0.25f);
        first.getGainParameter()->setValueNotifyingHost (0.75f);
        first.getState()
            .getChildWithName (StateIds::scratchpad)
            .setProperty (StateIds::spCode, "notes <&> \"here\"", nullptr);
        first.getState().setProperty (StateIds::udpport, 57110, nullptr); // reserved: kept unchanged
        const auto blob = saveState (first);

        SindralAudioProcessor second;
        restore (second, blob);
        EXPECT_FLOAT_EQ (second.getBusParameter (5)->get(), 0.25f);
        EXPECT_FLOAT_EQ (second.getGainParameter()->get(), 1.5f);
        EXPECT_EQ (saveState (second), blob);
    }

    TEST (StateBlob, MalformedBlobsAreRefusedWithTheLogLineAndNoChange)
    {
        SindralAudioProcessor processor;
        processor.getBusParameter (2)->setValueNotifyingHost (0.3f);
        processor.getGainParameter()->setValueNotifyingHost (0.2f);
        const auto before = saveState (processor);

        const auto valid = before;
        const juce::String goodXml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <root version=\"K1\" gain=\"2\"/>";

        std::mt19937 random (1234);
        juce::MemoryBlock noise (4096);
        for (size_t i = 0; i < noise.getSize(); ++i)
            noise[i] = (char) (random() & 0xff);

        juce::MemoryBlock wrongMagic (valid);
        wrongMagic[0] = 'X';

        juce::MemoryBlock cutOff (valid.getData(), valid.getSize() / 2);

        struct BlobCase
        {
            const char* description;
            juce::MemoryBlock bytes;
        };

        const BlobCase cases[] = {
            { "empty", {} },
            { "too short (8 bytes)", juce::MemoryBlock (valid.getData(), 8) },
            { "wrong magic", wrongMagic },
            { "length 0", blobFromXmlText (goodXml, 0) },
            { "negative length", blobFromXmlText (goodXml, -5) },
            { "length past the data, text not XML", blobFromXmlText ("plain words", 1 << 20) },
            { "not XML", blobFromXmlText ("definitely not xml", 18) },
            { "cut-off XML", cutOff },
            { "random bytes", noise },
            { "invalid UTF-8 lead bytes next to a zero byte (a fuzzer's find)",
              [&]
              {
                  // Lead bytes whose continuation JUCE's reader skips unchecked, past the end.
                  const char text[] =
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <root version=\"K1\" a=\"\xf9\x17\0\xff";
                  juce::MemoryOutputStream out;
                  out.writeInt (0x21324356);
                  out.writeInt ((int) sizeof (text) - 1);
                  out.write (text, sizeof (text) - 1);
                  return out.getMemoryBlock();
              }() },
            { "a processing instruction inside an element (JUCE's reader loops forever)",
              blobFromXmlText ("<??><r n=\"\"><??>n", 18) },
            { "a base64 size of -1", blobFromXmlText (rootWith ("base64:synthBlob=\"-1.AAAA\""), 1 << 20) },
            { "a base64 size larger than its data",
              blobFromXmlText (rootWith ("base64:synthBlob=\"2000000000.AAAA\""), 1 << 20) },
            { "a base64 size with a sign", blobFromXmlText (rootWith ("base64:bufData=\"+3.AAAA\""), 1 << 20) },
            { "30,000 nested elements", blobFromXmlText (nested ("<a>", "</a>", 30000), 1 << 30) },
            { "30,000 nested groupnodes",
              blobFromXmlText (rootWith ("", "<rootnode>" +
                                                 nested ("<groupnode nodeid=\"1000\">", "</groupnode>", 30000) +
                                                 "</rootnode>"),
                               1 << 30) },
            { "one element past the nesting bound",
              blobFromXmlText (nested ("<a>", "</a>", StateBlobChecker::maxElementDepth + 1), 1 << 30) },
            { "a document type declaration",
              blobFromXmlText ("<!DOCTYPE r [<!ENTITY e \"x\">]><root version=\"K1\" a=\"&e;\"/>", 1 << 20) },
            { "an unknown entity", blobFromXmlText (rootWith ("gain=\"&zero;\""), 1 << 20) },
            { "a character reference to 0", blobFromXmlText (rootWith ("gain=\"&#0;\""), 1 << 20) },
            { "an attribute value without quotes", blobFromXmlText (rootWith ("gain=2"), 1 << 20) },
            { "a number with an exponent of ten digits (found by fuzzing: JUCE's reader adds them up in an int)",
              blobFromXmlText (rootWith ("gain=\" -1.5e+0009995529650\""), 1 << 20) },
            { "a range text whose second number has an exponent of ten digits",
              blobFromXmlText (rootWith ("", "<cb0 cbRange=\"0 1e2222222229 0.1\"/>"), 1 << 20) },
            { "an end tag of another name", blobFromXmlText ("<root version=\"K1\"><a></b></root>", 1 << 20) },
            { "an unclosed element", blobFromXmlText ("<root version=\"K1\"><rootnode>", 1 << 20) },
            { "random bytes after the magic",
              [&]
              {
                  juce::MemoryBlock b (noise);
                  b.copyFrom ("VC2!", 0, 4);
                  b[4] = 0x10;
                  b[5] = 0;
                  b[6] = 0;
                  b[7] = 0;
                  return b;
              }() },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.description);
            const auto linesBefore = processor.getLogger().getLines().size();
            testing::internal::CaptureStdout();
            processor.setStateInformation (c.bytes.getData(), (int) c.bytes.getSize());
            testing::internal::GetCapturedStdout();

            const auto lines = processor.getLogger().getLines();
            ASSERT_EQ (lines.size(), linesBefore + 1);
            EXPECT_EQ (lines[lines.size() - 1], "The saved state is not one this plug-in reads\n");
            EXPECT_FLOAT_EQ (processor.getGainParameter()->get(), 0.4f);
            EXPECT_EQ (saveState (processor), before);
        }

        processor.setStateInformation (nullptr, 100);
        EXPECT_EQ (saveState (processor), before);
    }

    TEST (StateBlob, AcceptedTextsReadAsJucesOwnReaderReadsThem)
    {
        // Hand-written forms the writer does not make but a reader of XML takes.
        const juce::String texts[] = {
            "<root version=\"K1\" gain=\"0.5\"/>",
            "  \n<?xml version=\"1.0\"?>\n<!-- saved by hand -->\n<root version='K1' gain = '1.5' >\n"
            "  <!-- a comment --> text &amp; more\n  <scratchpad "
            "spCode=\"a&#10;b&#9;c&#1;&#x1F600;&lt;&gt;&quot;&apos;\"/>\n"
            "</root >",
            "<root version=\"K1\"><rootnode><fxnode nodeid=\"1001\" synthName=\"s\" base64:synthBlob=\"3.Hello\"/>"
            "<fxnode base64:synthBlob=\"no dot, plain text\" base64:x=\"0.\"/></rootnode></root>trailing words",
            rootWith ("", nested ("<groupnode>", "</groupnode>", StateBlobChecker::maxElementDepth - 1)),
        };

        for (const auto& text : texts)
        {
            SCOPED_TRACE (text.substring (0, 120));
            const auto blob = blobFromXmlText (text, (int) text.getNumBytesAsUTF8());
            EXPECT_EQ (StateBlobChecker::findProblem (blob.getData(), (int) blob.getSize()), "");

            SindralAudioProcessor processor;
            restore (processor, blob);
            const auto expected = juce::ValueTree::fromXml (*juce::parseXML (text));
            // Compared as text: JUCE's comparison of two empty binary values (the "0." above)
            // hands memcmp a null pointer.
            EXPECT_EQ (processor.getState().toXmlString(), expected.toXmlString());
        }
    }

    TEST (StateBlob, TextsWithAnyCharacterSurviveASaveAndRestore)
    {
        const juce::String texts[] = {
            juce::String::fromUTF8 ("control \x01\x08\x0b\x0c\x1b\x7f characters"),
            juce::String::fromUTF8 ("tab\there, lines\nand\r\nreturns"),
            juce::String::fromUTF8 ("\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xef\xbf\xbf"),
            "quotes \" ' and <tags> & ampersands &amp;",
        };

        for (const auto& text : texts)
        {
            SCOPED_TRACE (text);
            SindralAudioProcessor first;
            first.getState().getChildWithName (StateIds::scratchpad).setProperty (StateIds::spCode, text, nullptr);
            first.getState()
                .getChildWithName (StateIds::controlbuses)
                .getChild (0)
                .setProperty (StateIds::cbName, text, nullptr);
            const auto blob = saveState (first);
            EXPECT_EQ (StateBlobChecker::findProblem (blob.getData(), (int) blob.getSize()), "");

            SindralAudioProcessor second;
            restore (second, blob);
            EXPECT_EQ (second.getState().getChildWithName (StateIds::scratchpad)[StateIds::spCode].toString(), text);
            EXPECT_EQ (saveState (second), blob);
        }
    }

    TEST (StateBlob, LengthFieldPastTheDataParsesWhatIsPresent)
    {
        const juce::String xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <root version=\"K1\" gain=\"0.5\"/>";
        const auto blob = blobFromXmlText (xml, 100000);
        SindralAudioProcessor processor;
        restore (processor, blob);
        EXPECT_FLOAT_EQ (processor.getGainParameter()->get(), 0.5f);
    }

    TEST (StateBlob, VersionDecidesBetweenLoadedTreeAndDefaultState)
    {
        struct VersionCase
        {
            const char* version; // nullptr: no version property
            bool loaded;
            float gainWithoutProperty;
        };

        const VersionCase cases[] = {
            { "K1", true, 1.0f },  { "B", true, 0.5f },      { "k1", false, 1.0f },
            { "K2", false, 1.0f }, { nullptr, false, 1.0f }, { "", false, 1.0f },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.version == nullptr ? "none" : c.version);

            juce::ValueTree tree (StateIds::root);
            if (c.version != nullptr)
                tree.setProperty (StateIds::version, c.version, nullptr);

            juce::ValueTree buses (StateIds::controlbuses);
            juce::ValueTree bus (StateIds::controlbus);
            bus.setProperty (StateIds::cbName, "Cutoff", nullptr);
            bus.setProperty (StateIds::cbRange, "-12 12 0.01", nullptr);
            buses.appendChild (bus, nullptr);
            tree.appendChild (buses, nullptr);

            SindralAudioProcessor processor;
            processor.getGainParameter()->setValueNotifyingHost (0.1f);
            restore (processor, blobOfTree (tree));

            EXPECT_FLOAT_EQ (processor.getGainParameter()->get(), c.gainWithoutProperty);
            const auto& range = processor.getBusParameter (0)->getNormalisableRange();

            if (c.loaded)
            {
                EXPECT_EQ (processor.getState().getNumChildren(), 1);
                EXPECT_EQ (processor.getBusParameter (0)->getName (100), "Cutoff");
                EXPECT_FLOAT_EQ (range.start, -12.0f);
                EXPECT_FLOAT_EQ (range.end, 12.0f);
                EXPECT_FLOAT_EQ (range.interval, 0.01f);
                // Only the present child applies; bus 1 keeps its construction label.
                EXPECT_EQ (processor.getBusParameter (1)->getName (100), "Control Bus 1");
            }
            else
            {
                EXPECT_EQ (processor.getState()[StateIds::version].toString(), "K1");
                EXPECT_EQ (processor.getState().getNumChildren(), 4);
                EXPECT_EQ (processor.getBusParameter (0)->getName (100), "Control Bus 0");
                EXPECT_FLOAT_EQ (range.start, 0.0f);
                EXPECT_FLOAT_EQ (range.end, 1.0f);
                EXPECT_FLOAT_EQ (range.interval, 0.001f);
            }
        }
    }

    TEST (StateBlob, BusRangeAndValueAreAppliedInTheirRange)
    {
        juce::ValueTree tree (StateIds::root);
        tree.setProperty (StateIds::version, "K1", nullptr);
        juce::ValueTree buses (StateIds::controlbuses);
        juce::ValueTree bus (StateIds::controlbus);
        bus.setProperty (StateIds::cbRange, "-12 12 0.01", nullptr);
        bus.setProperty (StateIds::cbValue, 0.5, nullptr);
        buses.appendChild (bus, nullptr);
        tree.appendChild (buses, nullptr);

        SindralAudioProcessor processor;
        restore (processor, blobOfTree (tree));
        EXPECT_FLOAT_EQ (processor.getBusParameter (0)->get(), 0.0f);
    }

    TEST (DefaultState, BuiltFromTheUserSettingsFile)
    {
        const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getChildFile ("keldra-home-" + juce::String (getpid()));
        home.getChildFile ("Keldra").createDirectory();
        ASSERT_TRUE (home.getChildFile ("Keldra/Keldra.settings")
                         .replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                           "  <VALUE name=\"srvMaxWireBufs\" val=\" +2048xyz\"/>\n"
                                           "  <VALUE name=\"srvRealTimeMemorySize\" val=\"abc\"/>\n"
                                           "  <VALUE name=\"srvNumBuffers\" val=\" 4096 \"/>\n"
                                           "  <VALUE name=\"pluginPath\" val=\"/opt/plugins:/usr/plugins\"/>\n"
                                           "  <VALUE name=\"autoReloadSynthDefs\" val=\"7\"/>\n"
                                           "</PROPERTIES>\n"));
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

        SindralAudioProcessor processor;
        const auto server = processor.getState().getChildWithName (StateIds::srvRoot);
        // A text that is no whole number takes the option's default, with the state's own line:
        // before, " +2048xyz" read as 2048 and "abc" as a pool of 0 KB.
        EXPECT_EQ ((int) server[StateIds::srvMaxWireBufs], 1024);
        EXPECT_EQ ((int) server[StateIds::srvRealTimeMemorySize], 32768);
        EXPECT_EQ ((int) server[StateIds::srvNumBuffers], 4096);
        EXPECT_EQ ((int) server[StateIds::srvMaxLogins], 32);
        EXPECT_EQ (servertest::countLogLines (
                       processor, "Server option srvMaxWireBufs = ' +2048xyz' is not a whole number; 1024 is used"),
                   1);
        EXPECT_EQ (servertest::countLogLines (
                       processor, "Server option srvRealTimeMemorySize = 'abc' is not a whole number; 32768 is used"),
                   1);
        EXPECT_EQ (servertest::countLogLines (processor, "is not a whole number"), 2);
        EXPECT_TRUE ((bool) server[StateIds::srvAlwaysSyncNodes]);
        EXPECT_EQ (server[StateIds::srvPluginPath].toString(), "/opt/plugins:/usr/plugins");
        EXPECT_EQ (server[StateIds::srvSynthDefPath].toString(), "");
        EXPECT_TRUE ((bool) server[StateIds::srvAutoReloadSynthDefs]);
        home.deleteRecursively();
    }

    TEST (DefaultState, MissingSettingsGiveTheDefaultsInChildOrder)
    {
        const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getChildFile ("keldra-empty-home-" + juce::String (getpid()));
        home.createDirectory();
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

        SindralAudioProcessor processor;
        const auto& state = processor.getState();
        ASSERT_EQ (state.getNumChildren(), 4);
        EXPECT_EQ (state.getChild (0).getType(), StateIds::controlbuses);
        EXPECT_EQ (state.getChild (1).getType(), StateIds::rootnode);
        EXPECT_EQ (state.getChild (2).getType(), StateIds::srvRoot);
        EXPECT_EQ (state.getChild (3).getType(), StateIds::scratchpad);
        EXPECT_FALSE (state.getChildWithName (StateIds::buffers).isValid());

        const auto server = state.getChild (2);
        EXPECT_EQ ((int) server[StateIds::srvMaxWireBufs], 1024);
        EXPECT_EQ ((int) server[StateIds::srvRealTimeMemorySize], 32768);
        EXPECT_FALSE ((bool) server[StateIds::srvAutoReloadSynthDefs]);
        EXPECT_EQ ((int) state[StateIds::nodeCount], 1000);
        EXPECT_FALSE (home.getChildFile ("Keldra").exists()); // only read, never written
        home.deleteRecursively();
    }

    TEST (RangeText, TokensGiveStartEndAndInterval)
    {
        struct RangeCase
        {
            const char* text;
            float start, end, interval;
        };

        const RangeCase cases[] = {
            { "0 1 0.001", 0.0f, 1.0f, 0.001f },
            { "-12 12 0.01", -12.0f, 12.0f, 0.01f },
            { "-12\t12\n0.01", -12.0f, 12.0f, 0.01f },
            { "0 10", 0.0f, 1.0f, 0.0f },
            { "", 0.0f, 1.0f, 0.0f },
            { "0  10 1", 0.0f, 1.0f, 0.0f },
            { "a b c", 0.0f, 0.0f, 0.0f },
            { "5 1 2", 5.0f, 1.0f, 2.0f },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.text);
            const auto range = parseRangeText (juce::var (c.text));
            EXPECT_FLOAT_EQ (range.start, c.start);
            EXPECT_FLOAT_EQ (range.end, c.end);
            EXPECT_FLOAT_EQ (range.interval, c.interval);
            EXPECT_FLOAT_EQ (range.skew, 1.0f);
        }
    }

    TEST (ControlBusParameterGuard, ReadersFallBackWhileAWriterHoldsTheMutex)
    {
        ControlBusParameter param ("cb0", "Control Bus 0");
        param.setLabel ("Sixteen chars ok");
        param.setRange ({ -12.0f, 12.0f, 0.01f });
        EXPECT_EQ (param.getName (5), "Sixte");
        EXPECT_EQ (param.getName (0), "");

        std::mutex m;
        std::condition_variable cv;
        bool held = false, release = false;

        std::thread writer (
            [&]
            {
                std::lock_guard<PriorityInheritanceMutex> hold (param.getMutex());
                std::unique_lock<std::mutex> lock (m);
                held = true;
                cv.notify_all();
                cv.wait (lock, [&] { return release; });
            });

        {
            std::unique_lock<std::mutex> lock (m);
            cv.wait (lock, [&] { return held; });
        }

        EXPECT_EQ (param.getName (100), "Updating...");
        EXPECT_FLOAT_EQ (param.getNormalisableRange().start, 0.0f);
        EXPECT_FLOAT_EQ (param.getNormalisableRange().end, 1.0f);

        {
            std::lock_guard<std::mutex> lock (m);
            release = true;
        }
        cv.notify_all();
        writer.join();

        EXPECT_FLOAT_EQ (param.getNormalisableRange().start, -12.0f);
        param.setValueNotifyingHost (0.5f);
        EXPECT_FLOAT_EQ (param.get(), 0.0f);
    }

} // namespace stateBlobTest
