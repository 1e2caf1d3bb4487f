#pragma once

#include <juce_core/juce_core.h>

/** The binary resources compiled into the processor, in the form of JUCE's generated binary
    data. The only one is the editor's picture, "facade_jpg" (file name "facade.jpg"), a
    baseline JPEG drawn at build time.
*/
namespace BinaryData
{
    /** The picture's bytes and their number. */
    extern const char* facade_jpg;
    extern const int facade_jpgSize;

    /** The data of the resource named @p resourceNameUTF8 and its size in @p numBytes;
        null and 0 for any other name or none.
    */
    const char* getNamedResource (const char* resourceNameUTF8, int& numBytes);

    /** The original file name of the named resource, or null. */
    const char* getNamedResourceOriginalFilename (const char* resourceNameUTF8);
} // namespace BinaryData
