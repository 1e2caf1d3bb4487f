// The clock functions the server library expects from its audio back end.
#include <SC_CoreAudio.h>
#include <SC_Types.h>

#include <ctime>

namespace
{
    constexpr uint64 secondsFrom1900To1970 = 2208988800ULL;
    constexpr double oscUnitsPerNanosecond = 4.294967296;
} // namespace

// NTP fixed point: whole seconds since 1900 (modulo 2^32) above, the fraction below.
int64 oscTimeNow()
{
    timespec now{};
    clock_gettime (CLOCK_REALTIME, &now);

    const uint64 seconds = ((uint64) now.tv_sec + secondsFrom1900To1970) & 0xFFFFFFFFULL;
    const uint64 fraction = (uint64) ((double) now.tv_nsec * oscUnitsPerNanosecond);
    return (int64) ((seconds << 32) + fraction);
}

// Mixes both halves of the clock in unsigned arithmetic, so that seeds taken in quick
// succession still differ in every bit.
int32 server_timeseed()
{
    uint64 x = (uint64) oscTimeNow();
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return (int32) (uint32) x;
}

// The loop in the driver reads the clock itself; there is no offset to set up.
void initializeScheduler() {}
