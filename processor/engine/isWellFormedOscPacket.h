#pragma once

/** Whether @p size bytes at @p data hold one OSC message or bundle that the server's
    readers can walk without leaving the data: a NUL-terminated address padded to four
    bytes, a type tag string whose arguments fill the rest exactly, bundle elements whose
    sizes are whole, non-negative and inside their bundle, nested at most maxOscNesting deep.
    The server reads arguments without type tags unbounded, so a message with arguments
    must have its type tag string.
*/
bool isWellFormedOscPacket (const char* data, int size);

/** Deepest nesting of bundles that a packet may have. */
constexpr int maxOscNesting = 16;

/** Sizes of one OSC packet from outside that the receiver and the server take, in bytes. */
constexpr int minOscPacketSize = 4;
constexpr int maxOscPacketSize = 65535;

/** Bytes before a bundle's first element: "#bundle", its NUL and the 64-bit time tag. */
constexpr int oscBundleHeaderSize = 16;
