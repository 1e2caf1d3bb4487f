#pragma once

#include <juce_core/juce_core.h>

/** Walks a saved state's bytes before JUCE's XML reader sees them.

    A state is outside input (presets are shared and downloaded), and JUCE's reader trusts
    its text: a processing instruction inside an element makes it loop forever, deep
    nesting overflows its recursion, a lead byte makes it step past the end, and a
    "base64:" attribute's size prefix is allocated unchecked. The checker accepts only the
    XML that JUCE's own writer produces (a declaration, elements with quoted attributes,
    the five named and the numeric character references, text and comments), nested at
    most maxElementDepth deep, with base64 sizes that the encoded text can hold. On that
    subset JUCE's reader reads exactly what it always read, so it still does the reading.
*/
class StateBlobChecker
{
public:
    /** Returns what is wrong with the blob, or an empty text when JUCE's reader may read it.
        The text checked is the one the reader gets: the first min(length field, size - 8)
        bytes after the header, up to a zero byte.
    */
    static juce::String findProblem (const void* data, int sizeInBytes);

    /** Deepest element nesting accepted, the top element being depth 1. The tree's own
        readers (the node-tree builder, the definition loader) recurse as deep again.
    */
    static constexpr int maxElementDepth = 256;

    /** The magic number of JUCE's XML-in-binary block ("VC2!"). */
    static constexpr juce::uint32 blobMagic = 0x21324356;
};
