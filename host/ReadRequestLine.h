#pragma once

#include <cstdio>
#include <string>

/** How reading one request line ended. */
enum class LineRead
{
    line,    // a line (its newline dropped), also a last one without newline
    tooLong, // more than the limit: the rest of it was read and dropped
    end      // no more input
};

/** Reads one line of at most @p maxBytes bytes from @p input, holding no more than that in
    memory however long the line is. */
LineRead readRequestLine (std::FILE* input, std::string& line, size_t maxBytes);

/** Longest request line serve reads: a batch of many jobs fits well within it. */
constexpr size_t maxRequestLineBytes = 64 * 1024 * 1024;
