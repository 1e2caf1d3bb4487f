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
