#pragma once

#include "SweepCase.h"

#include <functional>
#include <string>
#include <vector>

/** Renders a sweep's cases in child processes, each of which boots one world and renders a
    batch of cases in it, one synth after another. A child that dies or hangs in a case
    takes only that case with it: the case runs again alone in a new child, which says
    whether it fails by itself, and the rest of the batch goes on in another.
*/
class SweepRunner
{
public:
    struct Options
    {
        int jobs = 4;              ///< children at once
        int batchSize = 500;       ///< cases per child
        int blocksPerCase = 8;
        double caseSeconds = 60.0; ///< a case that takes longer has hung
        double timeLimit = 0.0;    ///< seconds after which no further batch starts; 0: none
    };

    struct Failure
    {
        int caseIndex = 0;
        std::string what;
    };

    struct Result
    {
        std::vector<Failure> failures;
        int rendered = 0;
        int refused = 0;
        int notStarted = 0;
        int notRun = 0;
        std::vector<std::string> notes; ///< deaths outside any case
    };

    /** The arguments of this program that make it a child rendering @p batch (a list of
        case ranges such as "3-7,9"). */
    using ChildArguments = std::function<std::vector<std::string> (const std::string& batch)>;

    /** The file descriptor a child writes its lines to. */
    static constexpr int childReportFd = 3;

    /** @param childArguments  how this program is run again as a child, in a process of its
                       own (a fork alone would lack the threads the parent started at its
                       static initialisation). The child writes "S <case>" before a case and
                       "R <case> <outcome> <detail>" after it, one line each, to childReportFd,
                       with outcome "ok", "refused", "notstarted" or "nonfinite".
        @param onFailure  called as each failure is settled, so that lines come as they are found.
    */
    static Result run (int numCases, const Options& options, const ChildArguments& childArguments,
                       const std::function<void (const Failure&)>& onFailure);
};

/** The cases a child's batch argument names. */
std::vector<int> parseBatch (const std::string& batch);

/** The first finding of a sanitizer report in @p text ("AddressSanitizer: ... in FUNCTION
    FILE:LINE" or "UndefinedBehaviorSanitizer: ... at FILE:LINE"), or an empty text. */
std::string summariseSanitizerReport (const std::string& text);
