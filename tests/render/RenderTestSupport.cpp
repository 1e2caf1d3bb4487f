/*
 * Helpers for the render tests. Workspace makes a temporary folder on construction and deletes it
 * on destruction; its path, write and render methods work inside that folder, and replaceFolder
 * puts the folder's path into job texts. readWav loads a whole WAV file into one float vector per
 * channel, and resultLine picks the frames line out of the renderer's standard output.
 * zeroCrossingFrequency turns a rendered channel into a pitch estimate. Paths returned by a
 * Workspace stop naming anything once it is destroyed.
 */
#include "RenderTestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <unistd.h>

namespace rendertest
{
    Workspace::Workspace()
    {
        // Tests run in parallel processes: the name must be unique to this one.
        static int count = 0;
        // The process id plus a per-process counter makes each name distinct. Process 4120 gets
        // keldra-render-test-4120-1 for its first Workspace and keldra-render-test-4120-2 for its
        // second, so tests that make one Workspace per case never share a folder.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("keldra-render-test-" + juce::String (getpid()) + "-" + juce::String (++count));
        // Deleting first clears anything left under this name by an earlier process that had the
        // same id.
        folder.deleteRecursively();
        folder.createDirectory();
    }

    Workspace::~Workspace() { folder.deleteRecursively(); }

    std::string Workspace::path (const std::string& name) const
    {
        return folder.getChildFile (name).getFullPathName().toStdString();
    }

    std::string Workspace::write (const std::string& name, const std::string& text) const
    {
        folder.getChildFile (name).replaceWithText (text);
        return path (name);
    }

    ProcessResult Workspace::render (const std::string& jobName) const
    {
        return runProcess (KELDRA_RENDER_BINARY, { jobName }, folder.getFullPathName().toStdString());
    }

    std::string replaceFolder (std::string text, const Workspace& workspace)
    {
        const std::string mark = "{path}";
        const auto folder = workspace.getFolder().getFullPathName().toStdString();

        // Each search starts again from the beginning, so every mark is replaced; a text without
        // the mark comes back unchanged.
        for (size_t at; (at = text.find (mark)) != std::string::npos;)
            text.replace (at, mark.size(), folder);

        return text;
    }

    WavContents readWav (const std::string& path)
    {
        WavContents contents;
        juce::WavAudioFormat wav;
        auto stream = std::make_unique<juce::FileInputStream> (juce::File (juce::String (path)));

        // A missing or unreadable file yields contents with valid false and no channels.
        if (! stream->openedOk())
            return contents;

        // With true, the reader takes ownership of the stream, so the stream is released from the
        // unique_ptr before the call.
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream.release(), true));

        if (reader == nullptr)
            return contents;

        juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&buffer, 0, (int) reader->lengthInSamples, 0, true, true);

        contents.valid = true;
        contents.sampleRate = reader->sampleRate;
        contents.bitsPerSample = reader->bitsPerSample;
        contents.floatingPoint = reader->usesFloatingPointData;

        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            contents.channels.emplace_back (buffer.getReadPointer (ch), buffer.getReadPointer (ch) + buffer.getNumSamples());

        return contents;
    }

    std::string resultLine (const std::string& standardOutput)
    {
        juce::StringArray lines;
        lines.addLines (juce::String (standardOutput));

        // Only the first line starting with {"frames" counts; any log lines around it are skipped.
        for (const auto& line : lines)
            if (line.startsWith ("{\"frames\""))
                return line.toStdString();

        return {};
    }

    double zeroCrossingFrequency (const std::vector<float>& samples, double sampleRate)
    {
        int first = -1, last = -1, crossings = 0;

        for (size_t i = 1; i < samples.size(); ++i)
        {
            if (samples[i - 1] < 0.0f && samples[i] >= 0.0f)
            {
                if (first < 0)
                    first = (int) i;
                else
                    ++crossings;

                last = (int) i;
            }
        }

        // Whole periods are counted only between the first and last rising crossings, which leaves
        // out partial periods at the edges. Crossings at 100 and 4900 with 9 counted after the
        // first give 9 * 48000 / 4800 = 90 Hz at 48000. Fewer than two rising crossings give 0.
        return crossings > 0 ? crossings * sampleRate / (last - first) : 0.0;
    }
} // namespace rendertest
