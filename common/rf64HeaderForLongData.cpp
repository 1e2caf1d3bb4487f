#include "rf64HeaderForLongData.h"

namespace
{
    constexpr int bitsPerSample = 32;

    // What the RIFF size counts besides the samples in JUCE's header: "WAVE", the padding or
    // ds64 chunk, the format chunk as WAVE_FORMAT_EXTENSIBLE and the data chunk's header.
    constexpr juce::uint64 riffBytesBesidesData = 96;

    constexpr juce::uint64 riffSizeLimit = 0xffffffffu;
    constexpr juce::uint64 rf64DataBytes = 0x100000000u; // where JUCE's writer goes RF64 itself

    void writeTag (juce::MemoryOutputStream& out, const char* tag)
    {
        out.write (tag, 4);
    }
} // namespace

juce::MemoryBlock rf64HeaderForLongData (juce::uint64 dataBytes, int numChannels, double sampleRate)
{
    const auto riffSize = riffBytesBesidesData + dataBytes + (dataBytes & 1);

    if (riffSize <= riffSizeLimit || dataBytes >= rf64DataBytes || numChannels < 1 || numChannels > 2)
        return {};

    const auto bytesPerFrame = numChannels * bitsPerSample / 8;
    juce::MemoryOutputStream out;

    writeTag (out, "RF64");
    out.writeInt (-1); // the sizes are in the ds64 chunk
    writeTag (out, "WAVE");

    writeTag (out, "ds64");
    out.writeInt (28);
    out.writeInt64 ((juce::int64) (riffSize + (riffSize & 1)));
    out.writeInt64 ((juce::int64) dataBytes);
    out.writeRepeatedByte (0, 12); // no sample count and no table, as JUCE writes it

    writeTag (out, "fmt ");
    out.writeInt (40);
    out.writeShort ((short) (juce::uint16) 0xfffe); // WAVE_FORMAT_EXTENSIBLE
    out.writeShort ((short) numChannels);
    out.writeInt ((int) sampleRate);
    out.writeInt ((int) ((double) bytesPerFrame * sampleRate));
    out.writeShort ((short) bytesPerFrame);
    out.writeShort ((short) bitsPerSample);
    out.writeShort (22);
    out.writeShort ((short) bitsPerSample);
    out.writeInt (0); // no channel mask for mono and stereo
    // KSDATAFORMAT_SUBTYPE_IEEE_FLOAT
    out.writeInt (3);
    out.writeShort (0);
    out.writeShort (0x10);
    const juce::uint8 rest[] = { 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
    out.write (rest, sizeof (rest));

    writeTag (out, "data");
    out.writeInt (-1);

    return out.getMemoryBlock();
}
