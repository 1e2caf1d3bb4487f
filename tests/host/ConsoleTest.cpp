// pelgrin at a console of its own: what is typed there reaches serve as the characters typed,
// and the shell that shares the console gets its code pages back. Windows only; the console
// is a pseudo console, which wine offers without a display too.
#include "support/HostTestSupport.h"

#include <gtest/gtest.h>

#if JUCE_WINDOWS
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "support/createProcessRetrying.h"

#include <thread>

namespace consoleTest
{
    using CreatePseudoConsoleCall = HRESULT (WINAPI*) (COORD, HANDLE, HANDLE, DWORD, void**);
    using ClosePseudoConsoleCall = void (WINAPI*) (void*);

    // ProcThreadAttributePseudoConsole (22), an input attribute.
    constexpr DWORD_PTR pseudoConsoleAttribute = 22 | 0x00020000;

    struct ConsoleRun
    {
        bool started = false;
        bool ended = false;
        std::string output; // what the console showed, with its control sequences
    };

    /** Runs @p commandLine at a new pseudo console in @p folder, typing @p typed into it. */
    ConsoleRun runAtConsole (const juce::String& commandLine, const juce::File& folder, const std::string& typed)
    {
        ConsoleRun run;
        auto* kernel = GetModuleHandleW (L"kernel32.dll");
        const auto create = reinterpret_cast<CreatePseudoConsoleCall> (
            reinterpret_cast<void*> (GetProcAddress (kernel, "CreatePseudoConsole")));
        const auto close = reinterpret_cast<ClosePseudoConsoleCall> (
            reinterpret_cast<void*> (GetProcAddress (kernel, "ClosePseudoConsole")));
        HANDLE inputRead = nullptr, inputWrite = nullptr, outputRead = nullptr, outputWrite = nullptr;
        void* console = nullptr;

        if (create == nullptr || close == nullptr || ! CreatePipe (&inputRead, &inputWrite, nullptr, 0) ||
            ! CreatePipe (&outputRead, &outputWrite, nullptr, 0) ||
            create ({ 200, 50 }, inputRead, outputWrite, 0, &console) != S_OK)
            return run;

        CloseHandle (inputRead);
        CloseHandle (outputWrite);

        // The console blocks once its output is not read.
        std::thread reader (
            [&run, outputRead]
            {
                char buffer[4096];
                DWORD got = 0;

                while (ReadFile (outputRead, buffer, sizeof (buffer), &got, nullptr) && got > 0)
                    run.output.append (buffer, got);
            });

        SIZE_T size = 0;
        InitializeProcThreadAttributeList (nullptr, 1, 0, &size);
        std::vector<char> attributes (size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST> (attributes.data());
        STARTUPINFOEXW startup{};
        startup.StartupInfo.cb = sizeof (startup);
        // The child's standard handles are the console's, not the test's pipes.
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.lpAttributeList = list;
        PROCESS_INFORMATION process{};
        std::wstring command (commandLine.toWideCharPointer());

        if (InitializeProcThreadAttributeList (list, 1, 0, &size) &&
            UpdateProcThreadAttribute (list, 0, pseudoConsoleAttribute, console, sizeof (console), nullptr, nullptr) &&
            createProcessRetrying (nullptr, command.data(), false, EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                   folder.getFullPathName().toWideCharPointer(), &startup.StartupInfo, &process))
        {
            run.started = true;
            DWORD written = 0;
            WriteFile (inputWrite, typed.data(), (DWORD) typed.size(), &written, nullptr);
            run.ended = WaitForSingleObject (process.hProcess, 240000) == WAIT_OBJECT_0;

            if (! run.ended)
                TerminateProcess (process.hProcess, 1);

            CloseHandle (process.hThread);
            CloseHandle (process.hProcess);
        }

        DeleteProcThreadAttributeList (list);
        close (console);
        CloseHandle (inputWrite);
        reader.join();
        CloseHandle (outputRead);
        return run;
    }

    using Console = HostTest;

    TEST_F (Console, ServeTakesTypedLinesAsUtf8AndGivesTheCodePagesBack)
    {
        // The shell's console runs in code page 850, in which a typed "ä" is one byte that is no
        // UTF-8; pelgrin reads the line as typed and, once it ends, leaves 850 as it found it for
        // the next program at the console, which writes the code pages it finds to a file. It
        // ends by quit, or early by a job error.
        const juce::String outName (juce::CharPointer_UTF8 ("t\xc3\xa4n.wav"));
        // As typed: the name's own characters, not JSON's escapes of them.
        const auto request = "{\"jobs\": [{\"frames\": 100, \"out\": \"" + outName.toStdString() + "\"}]}\r";
        const std::vector<std::pair<std::string, std::string>> endings{
            { "{\"cmd\": \"quit\"}\r", "" },
            { "{\"jobs\": [{\"frames\": 100}]}\r", "pelgrin: cannot write \"\": the out path is empty\n" },
        };

        for (const auto& [ending, errors] : endings)
        {
            SCOPED_TRACE (ending);
            file (outName).deleteFile();
            const auto command = "cmd.exe /d /c chcp 850 >nul & \"" + juce::String (pelgrinPath()) + "\" serve \"" +
                                 testToneBundle() + "\" <CON >replies.txt 2>errors.txt & \"" + KELDRA_PRINT_CODE_PAGES +
                                 "\" >pages.txt";

            const auto run = runAtConsole (command, folder, request + ending);
            ASSERT_TRUE (run.started);
            EXPECT_TRUE (run.ended);
            EXPECT_EQ (readWav (file (outName)).samples.getNumSamples(), 100) << run.output;

            juce::StringArray replies;
            replies.addLines (file ("replies.txt").loadFileAsString().trimEnd());
            ASSERT_EQ (replies.size(), 2) << replies.joinIntoString ("\n");
            EXPECT_TRUE (replies[0].startsWith ("{\"ready\": true")) << replies[0];
            const auto reply = juce::JSON::parse (replies[1]);
            ASSERT_TRUE (reply["jobs"].isArray()) << replies[1];
            EXPECT_EQ (reply["jobs"][0]["out"].toString(), outName) << replies[1];
            EXPECT_EQ (file ("errors.txt").loadFileAsString().toStdString(), errors);
            EXPECT_EQ (file ("pages.txt").loadFileAsString().trim().toStdString(), "850 850");
        }
    }
} // namespace consoleTest
#endif
