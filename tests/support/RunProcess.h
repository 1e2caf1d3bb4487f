#pragma once

#include <map>
#include <string>
#include <vector>

/** What a finished child process left behind. */
struct ProcessResult
{
    int exitCode = -1;
    std::string standardOutput;
    std::string standardError;
};

/** Runs @p program with @p arguments in @p workingDirectory (the current one when empty),
    with @p environment added to the inherited one (an empty value unsets the variable),
    and waits for it. Standard output and error are captured separately.
*/
ProcessResult runProcess (const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& workingDirectory = {},
                          const std::map<std::string, std::string>& environment = {});
