// keldra_unit_sweep: renders every unit the booted server registers with each of its inputs
// at hostile values, in every form a definition or a state can give them, and prints one
// line for each case that crashes, hangs, trips a sanitizer or (in ordinary use) outputs a
// value that is not finite. scripts/sweep-units runs it in the normal and sanitizer trees.
#include "SweepCases.h"
#include "SweepRunner.h"
#include "SweepUnits.h"
#include "SweepWorld.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace
{
    const char* const usage =
        "usage: keldra_unit_sweep [options]\n"
        "  --unit NAME         only the cases of this unit\n"
        "  --after NAME        only the cases of the units whose names sort after NAME\n"
        "  --case KEY          only the case of this key (as a failure line prints it)\n"
        "  --seed N            seed of the pairs of hostile inputs (1)\n"
        "  --pairs N           how many pairs (4000)\n"
        "  --pairs-only        only the pairs\n"
        "  --every-rate        hostile values at every rate a unit runs at, not only its first\n"
        "  --jobs N            child processes at once (4)\n"
        "  --batch N           cases per child (500)\n"
        "  --blocks N          server blocks per case (8)\n"
        "  --case-seconds S    a case taking longer has hung (60)\n"
        "  --time-limit S      start no batch after S seconds (none)\n"
        "  --list              print the cases' keys and stop\n"
        "  --units             print the units and what is not swept, and stop\n";

    // Writes the line and a newline, looping over partial writes; any write returning 0 or less
    // ends the process at once with code 4, running no destructors.
    void writeLine (int fd, const std::string& line)
    {
        const auto text = line + "\n";
        size_t done = 0;
        while (done < text.size())
        {
            const auto n = write (fd, text.data() + done, text.size() - done);
            if (n <= 0)
                _exit (4);
            done += (size_t) n;
        }
    }

    // The words a child writes in its R lines; "?" for a kind outside the enum.
    const char* outcomeName (SweepWorld::Outcome::Kind kind)
    {
        switch (kind)
        {
            case SweepWorld::Outcome::Kind::rendered: return "ok";
            case SweepWorld::Outcome::Kind::refused: return "refused";
            case SweepWorld::Outcome::Kind::notStarted: return "notstarted";
            case SweepWorld::Outcome::Kind::nonFinite: return "nonfinite";
        }
        return "?";
    }
} // namespace

// Parses options, boots a world with stdout silenced, builds the units and the deduplicated,
// filtered cases, then either renders a child's batch or, as the parent, hands batches to
// SweepRunner and prints a summary.
int main (int argc, char* argv[])
{
    SweepOptions sweep;
    SweepRunner::Options run;
    std::string onlyCase, childBatch;
    bool listCases = false, listUnits = false;
    std::vector<std::string> childArguments{ argv[0] };

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // Takes the following argument as this option's value; a missing value exits with code 2
        // and the usage.
        const auto next = [&]() -> const char*
        {
            if (i + 1 >= argc)
            {
                std::fprintf (stderr, "%s needs a value\n%s", arg.c_str(), usage);
                std::exit (2);
            }
            return argv[++i];
        };

        if (arg == "--help")
        {
            std::fputs (usage, stdout);
            return 0;
        }
        // Marks this process as a child rendering the given batch; the option is never copied into
        // childArguments.
        if (arg == "--child-cases")
        {
            childBatch = next();
            continue;
        }

        // What a child needs to make the same list of cases.
        if (arg != "--jobs" && arg != "--batch" && arg != "--time-limit" && arg != "--case-seconds" && arg != "--list" &&
            arg != "--units")
        {
            childArguments.push_back (arg);
            if (arg != "--every-rate" && arg != "--pairs-only" && i + 1 < argc)
                childArguments.push_back (argv[i + 1]);
        }

        // Numbers come from atoi, atof and strtoul, so text that is not a number reads as 0; jobs,
        // batch and blocks are raised to at least 1.
        if (arg == "--unit") sweep.unit = next();
        else if (arg == "--after") sweep.after = next();
        else if (arg == "--pairs-only") sweep.pairsOnly = true;
        else if (arg == "--case") onlyCase = next();
        else if (arg == "--seed") sweep.seed = (uint32_t) std::strtoul (next(), nullptr, 10);
        else if (arg == "--pairs") sweep.pairs = std::atoi (next());
        else if (arg == "--every-rate") sweep.everyRate = true;
        else if (arg == "--jobs") run.jobs = std::max (1, std::atoi (next()));
        else if (arg == "--batch") run.batchSize = std::max (1, std::atoi (next()));
        else if (arg == "--blocks") run.blocksPerCase = std::max (1, std::atoi (next()));
        else if (arg == "--case-seconds") run.caseSeconds = std::atof (next());
        else if (arg == "--time-limit") run.timeLimit = std::atof (next());
        else if (arg == "--list") listCases = true;
        else if (arg == "--units") listUnits = true;
        else
        {
            std::fprintf (stderr, "unknown option %s\n%s", arg.c_str(), usage);
            return 2;
        }
    }


    const auto started = std::chrono::steady_clock::now();
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    // The server's log lines would bury the sweep's own.
    std::fflush (stdout);
    const int output = dup (STDOUT_FILENO);
    const int quiet = open ("/dev/null", O_WRONLY);
    dup2 (quiet, STDOUT_FILENO);
    close (quiet);
    std::unique_ptr<SweepWorld> world = std::make_unique<SweepWorld> (run.blocksPerCase);
    if (! world->isBooted())
    {
        std::fputs ("the server did not boot\n", stderr);
        // Boot failure exits with 2 in the parent and 3 in a child.
        return childBatch.empty() ? 2 : 3;
    }

    const auto registered = SweepWorld::registeredUnits();

    // The parent only needs the names; its children boot worlds of their own.
    if (childBatch.empty())
        world.reset();

    std::fflush (stdout);
    dup2 (output, STDOUT_FILENO);
    close (output);

    std::vector<std::string> skipped;
    const auto units = makeSweepUnits (registered, skipped);

    // Prints rates in hex and each input as name:kind:ordinary, with kind as its enum number.
    if (listUnits)
    {
        for (const auto& unit : units)
        {
            std::printf ("%s rates 0x%x inputs", unit.name.c_str(), unit.rates);
            for (const auto& input : unit.inputs)
                std::printf (" %s:%d:%g", input.name.c_str(), (int) input.kind, (double) input.ordinary);
            std::printf (" rest %s:%d\n", unit.rest.name.c_str(), (int) unit.rest.kind);
        }
        for (const auto& line : skipped)
            std::printf ("not swept: %s\n", line.c_str());
        return 0;
    }

    auto cases = makeSweepCases (units, sweep);

    // A pair drawn twice, or drawn as a single case makes, is run once.
    {
        // Keeps the first case of each key in order. A child rebuilds this same list from the same
        // arguments, so the batch indices it receives refer to the same cases.
        std::set<std::string> seen;
        std::vector<SweepCase> unique;
        for (auto& c : cases)
            if (seen.insert (caseKey (c, units)).second)
                unique.push_back (std::move (c));
        cases = std::move (unique);
    }

    // Narrows to the case with this key; with no match, exits with code 2.
    if (! onlyCase.empty())
    {
        std::vector<SweepCase> chosen;
        for (auto& c : cases)
            if (caseKey (c, units) == onlyCase)
                chosen.push_back (c);
        if (chosen.empty())
        {
            std::fprintf (stderr, "no case %s\n", onlyCase.c_str());
            return 2;
        }
        cases = std::move (chosen);
    }

    if (listCases)
    {
        for (const auto& c : cases)
            std::printf ("%s\n", caseKey (c, units).c_str());
        return 0;
    }

    // Writes S before each render and R after it, so a child that dies or hangs in a case leaves
    // that case's S as its last line; an index outside the list exits with code 2.
    if (! childBatch.empty())
    {
        const int fd = SweepRunner::childReportFd;
        for (int index : parseBatch (childBatch))
        {
            if (index < 0 || index >= (int) cases.size())
                return 2;
            writeLine (fd, "S " + std::to_string (index));
            const auto outcome = world->render (cases[(size_t) index], units);
            writeLine (fd, "R " + std::to_string (index) + " " + outcomeName (outcome.kind) + " " + outcome.detail);
        }
        world.reset();
        return 0;
    }

    // A child's command line: the forwarded options plus --child-cases and its batch.
    const auto arguments = [&] (const std::string& batch)
    {
        auto a = childArguments;
        a.push_back ("--child-cases");
        a.push_back (batch);
        return a;
    };

    // Each failure prints at once with its description, reason and key, flushed so lines appear as
    // they come.
    const auto result = SweepRunner::run ((int) cases.size(), run, arguments, [&] (const SweepRunner::Failure& f)
    {
        const auto& c = cases[(size_t) f.caseIndex];
        std::printf ("FAIL %s: %s [%s]\n", describeCase (c, units).c_str(), f.what.c_str(), caseKey (c, units).c_str());
        std::fflush (stdout);
    });

    for (const auto& note : result.notes)
        std::printf ("NOTE %s\n", note.c_str());

    // Counts from before JUCE and the server were started, so the time includes boot.
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    std::printf ("sweep: %zu cases of %zu units (seed %u) in %.0f s with %d jobs: %zu failing, %d rendered, "
                 "%d refused by the definition checks, %d not started, %d not run; %zu units not swept\n",
                 cases.size(), units.size(), sweep.seed, seconds, run.jobs, result.failures.size(), result.rendered,
                 result.refused, result.notStarted, result.notRun, skipped.size());

    // Exits with 0 only when no case failed, no note was raised and every case ran; otherwise 1.
    return result.failures.empty() && result.notes.empty() && result.notRun == 0 ? 0 : 1;
}
