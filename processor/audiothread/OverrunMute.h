#pragma once

#include <atomic>
#include <cstdint>

class NodeContainer;
class SuperLogger;
struct World;

//==============================================================================
/** The overrun mute. Runs on the audio thread: processBlock counts every call with it,
    under the server lock. The host may ask isMuted from any thread; prepareToPlay starts
    it over on the host's thread while no block runs.

    When 64 calls in a row each take more than four times their real-time budget while a
    node tree is installed, every voice and every node of the tree except group 1 is freed
    and the mute holds until the next preparation that finds a running world.
*/
class OverrunMute
{
public:
    /** A call overruns when it takes more than this many times its budget. */
    static constexpr double overrunFactor = 4.0;

    /** Overruns in a row that are still tolerated; the next one mutes. */
    static constexpr int overrunsBeforeMute = 63;

    //==============================================================================
    /** The real-time budget in seconds of a call of @p numSamples at @p hostRate; a rate
        of 1 or less (never set) gives @p numSamples seconds, which practically never mutes.
    */
    static double budgetFor (int numSamples, double hostRate) noexcept
    {
        return hostRate > 1.0 ? numSamples / hostRate : (double) numSamples;
    }

    /** Counts one processBlock call that took @p elapsedSeconds against @p budgetSeconds.
        On the 64th overrun in a row, when not muted yet and @p container is not null: mutes,
        frees every voice and then the container's nodes in @p world (nothing without a
        world, as after a failed reboot) and logs the load ratio to @p logger. The
        container itself stays installed.
    */
    void countCall (double elapsedSeconds, double budgetSeconds, NodeContainer* container, World* world,
                    SuperLogger& logger)
    {
        if (elapsedSeconds > overrunFactor * budgetSeconds)
            ++overrunCount;
        else
            overrunCount = 0;

        if (overrunCount > overrunsBeforeMute && container != nullptr && ! muted.load())
            mute (elapsedSeconds / budgetSeconds, container, world, logger);
    }

    /** True from the mute until reset. */
    bool isMuted() const noexcept { return muted.load(); }

    /** Calls in a row over budget; it keeps counting while muted. */
    int getOverrunCount() const noexcept { return overrunCount; }

    /** Unmutes and forgets the overruns: the preparation's fresh start. */
    void reset() noexcept;

private:
    /** The mute itself, out of the way of the calls that only count. */
    void mute (double loadRatio, NodeContainer* container, World* world, SuperLogger& logger);

    int32_t overrunCount = 0;
    std::atomic<bool> muted{ false };
};
