// keldra_render never runs a real-time thread: its render thread may wait for an FFT plan,
// so it makes each when a transform first needs it instead of all of them at start-up.
#include "engine/DeferredFftPlans.h"

bool fftPlansAreMadeOnDemand()
{
    return true;
}
