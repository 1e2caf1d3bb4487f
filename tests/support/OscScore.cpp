/*
 * Builds a binary score for scsynth's offline mode. Each add wraps one message in its own timed
 * bundle and appends it behind a four-byte big-endian length, and write stores all of it in a
 * file.
 */
#include "OscScore.h"

#include <fstream>

void OscScore::add (double seconds, const std::string& address, const std::vector<OscMessage::Argument>& arguments)
{
    // OSC time tags count seconds in 32.32 fixed point.
    const auto message = OscMessage{ address, arguments }.toBytes();
    // Seconds become a 32.32 fixed-point tag: 0.5 gives 0x80000000 and 1.0 gives 0x100000000.
    const auto bundle = oscBundle ({ message }, (uint64_t) (seconds * 4294967296.0));
    const auto size = (uint32_t) bundle.size();

    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back ((char) ((size >> shift) & 0xff));

    bytes.insert (bytes.end(), bundle.begin(), bundle.end());
}

bool OscScore::write (const std::string& path) const
{
    std::ofstream out (path, std::ios::binary);
    out.write (bytes.data(), (std::streamsize) bytes.size());
    return (bool) out;
}
