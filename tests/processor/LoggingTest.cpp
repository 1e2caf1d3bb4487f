/*
 * Checks the two ways text gets logged: logFormatted with an explicit SuperLogger, and
 * serverPrintHook, which takes a va_list and reaches whatever logger juce::Logger has installed,
 * or standard error when none is. Each line goes to standard output, to the SuperLogger's lines
 * and, when KELDRA_VST_LOG names a file that can be opened, is appended to that file. Tests set
 * the variable before their first log call, install the logger only around the captured calls and
 * clear it again before the logger on the stack is destroyed.
 */
#include "engine/Logging.h"
#include "engine/SuperLogger.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstdlib>
#include <thread>
#include <unistd.h>

// The log file is decided once per process at the first log call; ctest runs each test in
// a process of its own, so each test sets KELDRA_VST_LOG before it logs anything.

namespace loggingTest
{
    // Packs its variadic arguments into a va_list so the tests can call serverPrintHook as a
    // printf-like caller would; it returns the hook's own result, which the long-text test expects
    // to be the full formatted length, not the cut one.
    int callServerPrintHook (const char* format, ...)
    {
        va_list args;
        va_start (args, format);
        const int length = serverPrintHook (format, args);
        va_end (args);
        return length;
    }

    // The process ID keeps files of separate test processes apart, and the name keeps the tests of
    // one process apart.
    juce::File uniqueLogPath (const char* name)
    {
        return juce::File::getSpecialLocation (juce::File::tempDirectory)
            .getChildFile (juce::String ("keldra-log-") + name + "-" + juce::String (getpid()) + ".log");
    }

    TEST (Logging, AppendsBothLogCallsToAnExistingFileInCallOrder)
    {
        const auto path = uniqueLogPath ("append");
        // Seeded content shows that logging appends to the file rather than replacing it.
        ASSERT_TRUE (path.replaceWithText ("earlier content\n", false, false, "\n"));
        setenv ("KELDRA_VST_LOG", path.getFullPathName().toRawUTF8(), 1);

        SuperLogger logger;
        // The server hook finds the logger only through juce::Logger, so it must be installed
        // before the second call.
        juce::Logger::setCurrentLogger (&logger);
        testing::internal::CaptureStdout();
        logFormatted (&logger, "first %d\n", 1);
        callServerPrintHook ("second %s\n", "from the server");
        logFormatted (&logger, "third\n");
        const auto out = testing::internal::GetCapturedStdout();
        // Cleared before the logger on the stack is destroyed, so the global never points at a
        // destroyed object.
        juce::Logger::setCurrentLogger (nullptr);

        const auto expected = "first 1\nsecond from the server\nthird\n";
        EXPECT_EQ (out, expected);
        EXPECT_EQ (path.loadFileAsString(), juce::String ("earlier content\n") + expected);
        EXPECT_EQ (logger.getLines(), juce::StringArray ({ "first 1\n", "second from the server\n", "third\n" }));

        // Decided once: a later change of the variable has no effect.
        setenv ("KELDRA_VST_LOG", "", 1);
        logFormatted (&logger, "fourth\n");
        EXPECT_TRUE (path.loadFileAsString().endsWith ("third\nfourth\n"));
        path.deleteFile();
    }

    // The file is decided once per process: each case runs as a test of its own, in its own
    // process, so that neither decides it for the other.
    class LoggingWithoutFile : public ::testing::TestWithParam<const char*>
    {
    };

    TEST_P (LoggingWithoutFile, NoFileForUnsetOrEmptyVariable)
    {
        // A null parameter means the variable is removed, since setenv cannot express an unset
        // variable.
        if (GetParam() == nullptr)
            unsetenv ("KELDRA_VST_LOG");
        else
            setenv ("KELDRA_VST_LOG", GetParam(), 1);

        SuperLogger logger;
        testing::internal::CaptureStdout();
        logFormatted (&logger, "line\n");
        EXPECT_EQ (testing::internal::GetCapturedStdout(), "line\n");
        // No file was opened, so logFile reports null while the line still reaches standard output
        // and the logger.
        EXPECT_EQ (logFile(), nullptr);
        EXPECT_EQ (logger.getLines(), juce::StringArray ({ "line\n" }));
    }

    INSTANTIATE_TEST_SUITE_P (Logging, LoggingWithoutFile, ::testing::Values ((const char*) nullptr, ""),
                              [] (const auto& info) { return info.param == nullptr ? "Unset" : "Empty"; });

    TEST (Logging, UnopenableFileIsSilentlyAbsent)
    {
        // A folder that does not exist makes the open fail; printing goes on and no file is kept.
        setenv ("KELDRA_VST_LOG", "/nonexistent-folder/keldra.log", 1);
        SuperLogger logger;
        testing::internal::CaptureStdout();
        logFormatted (&logger, "still printed\n");
        EXPECT_EQ (testing::internal::GetCapturedStdout(), "still printed\n");
        EXPECT_EQ (logFile(), nullptr);
    }

    TEST (Logging, LongTextIsCutTo4095BytesEverywhere)
    {
        const auto path = uniqueLogPath ("long");
        path.deleteFile();
        setenv ("KELDRA_VST_LOG", path.getFullPathName().toRawUTF8(), 1);

        // 5000 bytes is past the 4095-byte cut, so each of the two calls is trimmed to 4095 in
        // standard output, in the file and in the logger's lines.
        const std::string text (5000, 'x');
        SuperLogger logger;
        juce::Logger::setCurrentLogger (&logger);

        testing::internal::CaptureStdout();
        logFormatted (&logger, "%s", text.c_str());
        const int length = callServerPrintHook ("%s", text.c_str());
        const auto out = testing::internal::GetCapturedStdout();
        juce::Logger::setCurrentLogger (nullptr);

        // The hook still reports the formatted length of 5000 although only 4095 bytes are written
        // anywhere.
        EXPECT_EQ (length, 5000);
        EXPECT_EQ (out, std::string (4095, 'x') + std::string (4095, 'x'));
        EXPECT_EQ (path.getSize(), 2 * 4095);
        ASSERT_EQ (logger.getLines().size(), 2);
        EXPECT_EQ (logger.getLines()[0].length(), 4095);
        EXPECT_EQ (logger.getLines()[1].length(), 4095);
        path.deleteFile();
    }

    TEST (Logging, BytesAreKeptOneCharacterEach)
    {
        unsetenv ("KELDRA_VST_LOG");
        SuperLogger logger;
        testing::internal::CaptureStdout();
        // A lone 0xe9 is not valid UTF-8; each byte becomes one character, so it comes back as the
        // character U+00E9, stored as 0xc3 0xa9.
        logFormatted (&logger, "caf\xe9\n");
        // Captured only to keep the line off the console; its content is not checked.
        testing::internal::GetCapturedStdout();
        ASSERT_EQ (logger.getLines().size(), 1);
        EXPECT_EQ (logger.getLines()[0], juce::String (juce::CharPointer_UTF8 ("caf\xc3\xa9\n")));
    }

    TEST (Logging, ServerLinesWithoutAnInstalledLoggerGoToStandardError)
    {
        unsetenv ("KELDRA_VST_LOG");
        // Ensures no logger is installed, so the hook has to fall back to standard error.
        juce::Logger::setCurrentLogger (nullptr);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // Standard output must match exactly, while standard error only has to contain the line.
        callServerPrintHook ("orphan %d\n", 7);
        const auto err = testing::internal::GetCapturedStderr();
        const auto out = testing::internal::GetCapturedStdout();
        EXPECT_EQ (out, "orphan 7\n");
        EXPECT_NE (err.find ("orphan 7\n"), std::string::npos);
    }

    TEST (SuperLoggerTrim, DropsTheOldest2048LinesOnceMoreThan4096AreHeld)
    {
        SuperLogger logger;

        for (int i = 1; i <= 4097; ++i)
            logger.logMessage (juce::String (i));

        EXPECT_EQ (logger.getLines().size(), 4097);

        logger.logMessage ("4098");
        const auto lines = logger.getLines();
        ASSERT_EQ (lines.size(), 2050);
        EXPECT_EQ (lines[0], "2049");
        EXPECT_EQ (lines[lines.size() - 1], "4098");
    }

    TEST (SuperLoggerTrim, ConcurrentWritersNeverLoseOrTearLines)
    {
        SuperLogger logger;
        // Four threads of 1000 lines give 4000 in all, so any count short of that means a lost
        // line.
        constexpr int threads = 4, perThread = 1000;
        std::vector<std::thread> writers;

        for (int t = 0; t < threads; ++t)
            writers.emplace_back (
                [&logger, t]
                {
                    for (int i = 0; i < perThread; ++i)
                        logger.logMessage ("t" + juce::String (t) + ":" + juce::String (i));
                });

        for (auto& w : writers)
            w.join();

        // 4000 lines never pass the trim threshold, so every one is kept intact.
        const auto lines = logger.getLines();
        ASSERT_EQ (lines.size(), threads * perThread);

        for (const auto& line : lines)
            ASSERT_TRUE (line.startsWith ("t") && line.contains (":"));
    }

} // namespace loggingTest
