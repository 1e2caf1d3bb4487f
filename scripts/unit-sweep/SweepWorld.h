#pragma once

#include "SweepCase.h"

#include <memory>
#include <string>
#include <vector>

class SindralAudioProcessor;
struct SndBuf;

/** A booted processor in which the sweep renders its cases, one synth at a time, with the
    sweep's buffers installed in the world's buffer records: each case finds the buffers'
    samples and every bus as the first case found them.
*/
class SweepWorld
{
public:
    /** What became of a case that ended. */
    struct Outcome
    {
        enum class Kind
        {
            rendered,   ///< it ran its blocks
            refused,    ///< the definition checks refused it
            notStarted, ///< the server did not start its synth
            nonFinite   ///< an ordinary case whose unit output a value that is not finite
        };

        Kind kind = Kind::rendered;
        std::string detail;
    };

    explicit SweepWorld (int blocksPerCase);
    ~SweepWorld();

    bool isBooted() const;

    /** Defines the case's synth, renders it for the blocks asked and frees it. */
    Outcome render (const SweepCase& c, const std::vector<SweepUnit>& units);

    /** The names of every unit the server registers, sorted. */
    static std::vector<std::string> registeredUnits();

private:
    struct Buffer;

    void restoreState();

    std::unique_ptr<SindralAudioProcessor> processor;
    std::vector<Buffer> buffers;
    int blocks;
    int caseNumber = 0;
};
