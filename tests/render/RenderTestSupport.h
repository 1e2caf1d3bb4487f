#pragma once

#include "support/ChildProcess.h"

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace rendertest
{
    /** A fresh folder for one test's jobs, states and WAV files, deleted afterwards. */
    class Workspace
    {
    public:
        Workspace();
        ~Workspace();

        std::string path (const std::string& name) const;

        /** Writes @p text to the file @p name; returns its full path. */
        std::string write (const std::string& name, const std::string& text) const;

        /** Runs keldra_render on the job file @p jobName from this folder. */
        ProcessResult render (const std::string& jobName) const;

        const juce::File& getFolder() const noexcept { return folder; }

    private:
        juce::File folder;
    };

    /** A WAV file's format and samples, one vector per channel. */
    struct WavContents
    {
        bool valid = false;
        double sampleRate = 0.0;
        unsigned int bitsPerSample = 0;
        bool floatingPoint = false;
        std::vector<std::vector<float>> channels;
    };

    WavContents readWav (const std::string& path);

    /** @p text with every "{path}" replaced by the full path of @p workspace's folder. */
    std::string replaceFolder (std::string text, const Workspace& workspace);

    /** The result line among keldra_render's output lines, or an empty text. */
    std::string resultLine (const std::string& standardOutput);

    /** The frequency estimated from rising zero crossings of @p samples. */
    double zeroCrossingFrequency (const std::vector<float>& samples, double sampleRate);
} // namespace rendertest
