/*
 * Checks output paths and writes a job's stereo float WAV through AtomicWavFile. The constructor
 * checks the path before the file is opened. write drops the frames before first as blocks arrive,
 * and finish completes the file. Every failure goes through fail with the path's message.
 */
#include "JobWavFile.h"

#include "FileFromText.h"
#include "Output.h"

namespace
{
    constexpr size_t wavStreamBufferSize = 32768;
    constexpr int numChannels = 2;
} // namespace

juce::String cannotWriteMessage (const juce::String& path)
{
    // An empty path gets a message of its own, because "cannot write " followed by nothing would
    // say nothing.
    return path.isEmpty() ? juce::String ("cannot write \"\": the out path is empty") : "cannot write " + path;
}

bool canBeWritten (const juce::File& file)
{
    // The output is written beside its target first, so its folder must be there already.
    return AtomicOutputFile::findTargetProblem (file).isEmpty() && file.getParentDirectory().isDirectory();
}

void checkOutputPath (const juce::String& path)
{
    if (! canBeWritten (fileFromText (path)))
        fail (cannotWriteMessage (path));
}

JobWavFile::JobWavFile (const juce::String& outPath, double sampleRate, int frames, int trim) :
    path (outPath), first (juce::jlimit (0, frames, trim)),
    wav ((checkOutputPath (outPath), fileFromText (outPath)), sampleRate, numChannels, wavStreamBufferSize)
{
    if (wav.getOpened() == AtomicWavFile::Opened::noFile)
        fail (cannotWriteMessage (path));

    if (wav.getOpened() == AtomicWavFile::Opened::noWriter)
        fail ("no WAV writer for " + path);
}

void JobWavFile::write (const juce::AudioBuffer<float>& block, int start, int n)
{
    // With first = 1000 and n = 512, a block at start 512 skips 488 frames and writes 24, a block
    // at 0 skips all 512 and writes nothing, and a block at 1024 skips none.
    const int skip = juce::jlimit (0, n, first - start);

    if (skip == n)
        return;

    // The null pointer ends the list of channels.
    const float* channels[] = { block.getReadPointer (0, skip), block.getReadPointer (1, skip), nullptr };

    if (! wav.write (channels, n - skip))
        fail (cannotWriteMessage (path));
}

void JobWavFile::finish()
{
    if (! wav.finish())
        fail (cannotWriteMessage (path));
}
