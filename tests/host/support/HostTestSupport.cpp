/*
 * Shared helpers for the host tests. They give build-time paths of pelgrin and the test bundles,
 * read WAV files, measure signals and build juce::var JSON values. They also provide the HostTest
 * fixture. Its SetUp gives each test a fresh temporary folder and a log path inside it, and
 * TearDown removes that folder. In between, the fixture writes job files, runs pelgrin with the
 * log variable set and counts the instances the test tone logged. On Windows, standard output and
 * error are switched to binary mode during static initialization, before any test runs.
 */
#include "HostTestSupport.h"

#include "support/ChildProcess.h"

#include <filesystem>
#include <fstream>
#include <set>

#if JUCE_WINDOWS
#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace
{
    // GoogleTest's output in line feeds alone, as on Linux: CMake's test discovery reads its
    // list of tests and takes a carriage return for part of a name.
    [[maybe_unused]] const bool binaryOutput = []
    {
        // Binary mode keeps "\n" from being written as "\r\n".
        _setmode (_fileno (stdout), _O_BINARY);
        _setmode (_fileno (stderr), _O_BINARY);
        return true;
    }();
} // namespace
#endif

std::string pelgrinPath()
{
    return PELGRIN_BINARY;
}

juce::String testToneBundle()
{
    return juce::File (KELDRA_TEST_TONE_BUNDLE).getFullPathName();
}

juce::String testPairBundle()
{
    return juce::File (KELDRA_TEST_PAIR_BUNDLE).getFullPathName();
}

juce::String misbehavingBundle()
{
    return juce::File (KELDRA_TEST_MISBEHAVE_BUNDLE).getFullPathName();
}

WavContents readWav (const juce::File& file)
{
    WavContents contents;
    juce::WavAudioFormat wav;
    // Passing true hands the stream to the reader. It is deleted if opening fails, and otherwise
    // owned by the reader.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));

    // A file that cannot be read as WAV returns contents with readable false and default fields.
    if (reader == nullptr)
        return contents;

    contents.readable = true;
    contents.sampleRate = reader->sampleRate;
    contents.bitsPerSample = reader->bitsPerSample;
    contents.floatingPoint = reader->usesFloatingPointData;
    contents.samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    // Reads every sample of every channel into a buffer sized to the file.
    reader->read (&contents.samples, 0, (int) reader->lengthInSamples, 0, true, true);
    return contents;
}

// Counts upward zero crossings, where a sample at or below 0 is followed by one above 0. It
// divides the cycles after the first crossing by the time from the first to the last. For example,
// 44 cycles between crossings at 10 and 4810 at 48000 Hz give 44 · 48000 / 4800 = 440 Hz.
double measureFrequency (const juce::AudioBuffer<float>& buffer, int channel, int start, int end, double rate)
{
    const auto* data = buffer.getReadPointer (channel);
    int first = -1, last = -1, crossings = 0;

    for (int i = start + 1; i < end; ++i)
    {
        if (data[i - 1] <= 0.0f && data[i] > 0.0f)
        {
            if (first < 0)
                first = i;
            else
                ++crossings;

            last = i;
        }
    }

    // With fewer than two upward crossings the span is zero, so 0.0 is returned instead of
    // dividing.
    if (crossings == 0)
        return 0.0;

    return crossings * rate / (last - first);
}

int firstSoundingSample (const juce::AudioBuffer<float>& buffer, int channel, float threshold)
{
    const auto* data = buffer.getReadPointer (channel);

    for (int i = 0; i < buffer.getNumSamples(); ++i)
        if (std::abs (data[i]) > threshold)
            return i;

    // -1 means no sample's magnitude exceeds the threshold.
    return -1;
}

juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    // The reference-counted DynamicObject is owned by the returned var.
    auto* result = new juce::DynamicObject();

    // setProperty overwrites, so a repeated key keeps its last value.
    for (const auto& [key, value] : properties)
        result->setProperty (key, value);

    return result;
}

juce::var array (std::initializer_list<juce::var> items)
{
    juce::Array<juce::var> result;

    for (const auto& item : items)
        result.add (item);

    return result;
}

juce::var note (int key, int at, int off, juce::var velocity)
{
    auto result = object ({ { "key", key }, { "at", at }, { "off", off } });

    // "vel" is only written when a velocity is given, as a non-void var.
    if (! velocity.isVoid())
        result.getDynamicObject()->setProperty ("vel", velocity);

    return result;
}

void HostTest::SetUp()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Named pelgrin-<test name>. getNonexistentChildFile adds a number without brackets if a
    // folder of that name is left over.
    folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                 .getNonexistentChildFile (juce::String ("pelgrin-") + info->name(), "", false);
    // A fatal failure here makes GoogleTest skip the test body.
    ASSERT_TRUE (folder.createDirectory());
    logPath = folder.getChildFile ("instances.log").getFullPathName();
}

void HostTest::TearDown()
{
    folder.deleteRecursively();
}

juce::String HostTest::writeJobFile (const juce::Array<juce::var>& jobs, int workers, juce::var extra,
                                     const juce::String& name) const
{
    // Builds a job file: the test tone plugin, the worker count and the jobs, then every property
    // of extra, which overrides any of these, such as plugin.
    auto* job = new juce::DynamicObject();
    job->setProperty ("plugin", testToneBundle());
    job->setProperty ("workers", workers);
    job->setProperty ("jobs", jobs);

    if (auto* more = extra.getDynamicObject())
        for (const auto& property : more->getProperties())
            job->setProperty (property.name, property.value);

    file (name).replaceWithText (juce::JSON::toString (juce::var (job)));
    // Returns the bare name, which pelgrin resolves in the folder it runs in.
    return name;
}

HostTest::Run HostTest::runPelgrin (const std::vector<std::string>& args, const std::string& input,
                                    const ChildProcess::Environment& extraEnvironment) const
{
    auto environment = extraEnvironment;
    // Set after the copy, so the log path replaces any caller value for the same key.
    environment["KELDRA_TEST_TONE_LOG"] = logPath.toStdString();
    const auto result = runProcess (pelgrinPath(), args, folder.getFullPathName().toStdString(), environment, input);
    Run run{ result.exitCode, result.timedOut, result.standardOutput, result.standardError, {} };
    // Standard output is parsed as a whole, so only a run that prints one JSON document gets a
    // useful json.
    run.json =
        juce::JSON::parse (juce::String::fromUTF8 (result.standardOutput.data(), (int) result.standardOutput.size()));
    return run;
}

HostTest::Run HostTest::render (const juce::String& jobFile) const
{
    auto run = runPelgrin ({ "render", jobFile.toStdString() });
    EXPECT_EQ (run.exitCode, 0) << run.errors;
    EXPECT_EQ (run.errors, "");
    return run;
}

// Counts instances by the serial that starts each log line with " prepare ". An instance prepared
// more than once counts once, and a missing log gives 0.
int HostTest::preparedInstances() const
{
    juce::StringArray lines;
    lines.addLines (juce::File (logPath).loadFileAsString());
    std::set<juce::String> serials;

    for (const auto& line : lines)
        if (line.contains (" prepare "))
            serials.insert (line.upToFirstOccurrenceOf (" ", false, false));

    return (int) serials.size();
}

juce::String HostTest::writeStateAboveReadLimit (const juce::String& name) const
{
    // The file is made readLimit + 1 = 268435457 bytes.
    constexpr std::uintmax_t readLimit = 256 * 1024 * 1024;
    const auto path = std::filesystem::path (file (name).getFullPathName().toStdString());
    // The temporary stream is destroyed at the end of this statement, so the byte is written
    // before resize_file pads the file with zero bytes.
    std::ofstream (path, std::ios::binary).put ('s');
    std::filesystem::resize_file (path, readLimit + 1);
    return name;
}
