#pragma once

#include "OscMessage.h"

#include <string>
#include <vector>

/** A score for scsynth's offline mode (-N): one bundle per message, each preceded by its
    length, in the order added (the server expects rising times).

        OscScore score;
        score.add (0.0, "/d_recv", { definition.build() });
        score.add (0.5, "/c_set", { 100, 0.0f }); // the last bundle sets the length
        score.write ("/tmp/score.osc");
*/
class OscScore
{
public:
    /** Appends the message to @p address in a bundle timed @p seconds after the start. */
    void add (double seconds, const std::string& address, const std::vector<OscMessage::Argument>& arguments);

    /** Writes the score to @p path; returns false on failure. */
    bool write (const std::string& path) const;

private:
    std::vector<char> bytes;
};
