// pelgrin: hosts one VST3 plug-in bundle without a user interface and renders JSON jobs
// with it, once (render) or line by line on standard input (serve).

#include "BoundedInput.h"
#include "CheckBatch.h"
#include "CommandLine.h"
#include "CrashGuard.h"
#include "DescribePlugin.h"
#include "ExitGuard.h"
#include "FileFromText.h"
#include "JsonFields.h"
#include "Output.h"
#include "Platform.h"
#include "PluginLoader.h"
#include "ReadRequestLine.h"
#include "StepDeadline.h"
#include "RunBatch.h"
#include "StopSignals.h"
#include "WithoutNullKeys.h"
#include "withNumberText.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <limits>
#include <string>
#include <thread>

namespace
{
    constexpr double scanRate = 48000.0;
    constexpr int scanBlock = 512;

    // A job file is read whole: anything larger is refused before it is read.
    constexpr juce::int64 maxJobFileBytes = 64 * 1024 * 1024;

    enum class Request
    {
        blank, // no reply
        parsed
    };

    /** Turns one line of standard input into a request; a line with NUL bytes or that is not
        UTF-8 is no request, and gets the reply for text that is not JSON. */
    Request parseRequestLine (const std::string& line, juce::var& request, juce::String& text)
    {
        request = juce::var();
        text.clear();

        if (line.find ('\0') != std::string::npos ||
            ! juce::CharPointer_UTF8::isValidString (line.data(), (int) line.size()))
            return Request::parsed;

        text = juce::String::fromUTF8 (line.data(), (int) line.size()).trim();

        if (text.isEmpty())
            return Request::blank;

        request = withoutNullKeys (parseBoundedJson (text));
        return Request::parsed;
    }

    void releaseAll (WorkerInstances& instances)
    {
        // Releasing runs the plug-in's setProcessing and setActive.
        const StepDeadline releasing ("the plug-in did not release");

        for (auto& instance : instances)
            instance->releaseResources();
    }

    /** Every result is out: the plug-in's unload may not hold pelgrin longer than its load. */
    void boundTheUnload()
    {
        StepDeadline::forTheEnd ("the plug-in did not unload");
    }

    juce::var errorReply (const char* message)
    {
        auto* reply = new juce::DynamicObject();
        reply->setProperty ("error", message);
        return reply;
    }

    juce::var batchRecord (const juce::String& name, const juce::String& version, const juce::Array<juce::var>& results)
    {
        auto* record = new juce::DynamicObject();
        record->setProperty ("plugin", name);
        record->setProperty ("version", version);
        record->setProperty ("jobs", results);
        return record;
    }

    int scan (juce::AudioPluginFormatManager& formats, const juce::String& path)
    {
        juce::PluginDescription description;
        auto instance = loadPlugin (formats, path, scanRate, scanBlock, description);
        writeOutputLine (toJsonLine (describePlugin (*instance, description)));
        boundTheUnload();
        return 0;
    }

    int serve (juce::AudioPluginFormatManager& formats, const juce::StringArray& args)
    {
        const auto& path = args[1];
        const auto options = readServeOptions (args, std::thread::hardware_concurrency());
        checkRateAndBlock (options.rate, options.block);

        juce::PluginDescription description;
        juce::MemoryBlock initialState;
        auto instances =
            makeWorkers (formats, path, options.rate, options.block, options.workers, description, initialState);

        auto* ready = new juce::DynamicObject();
        ready->setProperty ("ready", true);
        ready->setProperty ("version", pelgrinVersion);
        ready->setProperty ("plugin", description.name.trim());
        ready->setProperty ("plugin_version", description.version.trim());
        ready->setProperty ("workers", (int) instances.size());
        printLine (ready);

        std::string line;
        juce::var request;
        juce::String requestText;

        // Every line but a blank one and quit gets exactly one reply.
        for (LineRead read; (read = readRequestLine (stdin, line, maxRequestLineBytes)) != LineRead::end;)
        {
            if (read == LineRead::line && parseRequestLine (line, request, requestText) == Request::blank)
                continue;

            if (read == LineRead::tooLong || ! request.isObject())
            {
                printLine (errorReply ("request is not JSON"));
                continue;
            }

            if (request.getProperty ("cmd", "").toString() == "quit")
                break;

            const auto* jobs = request["jobs"].getArray();

            if (jobs == nullptr)
            {
                printLine (errorReply ("no jobs"));
                continue;
            }

            checkBatch (*jobs, {}, requestText);
            const auto results = runBatch (instances, initialState, *jobs, options.rate, options.block);
            printLine (batchRecord (description.name.trim(), description.version.trim(), results));
        }

        releaseAll (instances);
        boundTheUnload();
        return 0;
    }

    int render (juce::AudioPluginFormatManager& formats, const juce::String& jobFilePath)
    {
        // Only a regular file is read, and only up to the limit: a pipe or an endless file is
        // no job file.
        const auto batchFile = fileFromText (jobFilePath);
        const auto text = readRegularTextFile (batchFile, maxJobFileBytes);
        juce::String textAfter;
        const auto jobFile = withoutNullKeys (parseBoundedJson (text, &textAfter));

        if (textAfter.isNotEmpty())
            fail ("the job file is not JSON: text after the JSON object at " + textAfter);

        if (! jobFile.isObject())
            fail ("the job file is not JSON");

        JsonFields fields (jobFile);
        const double rate = fields.number ("rate", 48000.0, -1.0e300, 1.0e300, "must be a finite number");
        const int block =
            fields.integer ("block", 512, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
        const int workers =
            fields.integer ("workers", 1, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
        const auto plugin = fields.text ("plugin");
        const auto* jobs = jobFile["jobs"].getArray();

        if (fields.problem.isNotEmpty())
            fail (withNumberText (fields.problem, text, {}));

        if (jobs == nullptr)
            fail ("no jobs");

        const auto count = renderInstanceCount (workers, jobs->size());
        checkRateAndBlock (rate, block);
        checkBatch (*jobs, batchFile, text);

        juce::PluginDescription description;
        juce::MemoryBlock initialState;
        auto instances = makeWorkers (formats, plugin, rate, block, count, description, initialState);
        const auto results = runBatch (instances, initialState, *jobs, rate, block);
        releaseAll (instances);

        writeOutputLine (toJsonLine (batchRecord (description.name, description.version, results)));
        boundTheUnload();
        return 0;
    }

    int runCommand (const juce::StringArray& args)
    {
        if (args.size() == 1 && args[0] == "--version")
        {
            writeOutputLine (toJsonLine (versionRecord()));
            return 0;
        }

        if (args.size() < 2)
            fail (pelgrinUsage);

        juce::AudioPluginFormatManager formats;
        formats.addFormat (new juce::VST3PluginFormat());
        const auto& command = args[0];

        if (command == "scan")
            return scan (formats, args[1]);

        if (command == "serve")
            return serve (formats, args);

        if (command != "render")
            fail ("no command " + command);

        return render (formats, args[1]);
    }

    int runWithJuce (int argc, char* argv[])
    {
        // Makes this thread JUCE's message thread, on which plug-ins are created and prepared.
        const juce::ScopedJuceInitialiser_GUI juceInitialiser;
        prepareStandardStreams();

        try
        {
            return runCommand (commandLineArguments (argc, argv));
        }
        catch (const std::bad_alloc&)
        {
            fail ("out of memory");
        }
        catch (const std::exception& error)
        {
            fail (juce::String ("unexpected error: ") + error.what());
        }
    }
} // namespace

int main (int argc, char* argv[])
{
    // Before any thread exists: a stop signal ends pelgrin as a job error does, without a
    // temporary file left and with every earlier file at an out as it was.
    stopCleanlyOnSignals ([] (const char* stopName, int exitCode)
                          { endProcess (juce::String ("stopped by ") + stopName, exitCode); });

    // Before any plug-in code: a plug-in that crashes or calls exit at any time ends pelgrin
    // with its message and without a temporary file left.
    CrashGuard::install();
    ExitGuard::install();

    const int exitCode = runWithJuce (argc, argv);
    ExitGuard::endOnOwnAccount();
    return exitCode;
}
