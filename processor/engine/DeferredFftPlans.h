#pragma once

// The server library plans 52 transforms (sizes 8 to 32768, four kinds each) in a static
// initialiser, which costs every process about half a billion instructions before main,
// also keldra_render jobs and unit listings that never run an FFT. Its FFT source is
// compiled with DeferredFftPlansHooks.h forced in, which routes its planner and executor
// calls here: those start-up plans are handed in the same order to one planner thread and
// a handle is returned at once; executing a handle runs its plan, waiting only while the
// planner has not made it yet. The plans are made by the same planner calls on buffers of
// the same kind (from fftwf_malloc, in place exactly when the library's were), so they are
// the plans the library would have made, and the transforms give the same samples.
//
// A real-time audio thread must never wait for a plan: whoever runs one calls
// waitForDeferredFftPlans before it starts processing. Plans the library asks for later
// (transforms above 32768, when a unit is made) are made at once on the asking thread, as
// the library itself does.
//
// A program that never runs a real-time thread (the offline renderer) plans on demand
// instead: no planner thread, and each plan is made on the thread that first executes it,
// so a render that runs no transform makes none, and one that does makes only the few it
// uses (a unit uses two of the four kinds of its size).
#include <fftw3.h>

/** Whether plans are made on demand. The library's default is false (made at start-up by
    the planner thread); a program defines its own to choose on-demand planning, since the
    choice is read by the library's static initialiser, before main. */
bool fftPlansAreMadeOnDemand();

fftwf_plan deferredPlanRealToComplex (int n, float* in, fftwf_complex* out, unsigned flags);
fftwf_plan deferredPlanComplexToReal (int n, fftwf_complex* in, float* out, unsigned flags);
void deferredExecuteRealToComplex (fftwf_plan plan, float* in, fftwf_complex* out);
void deferredExecuteComplexToReal (fftwf_plan plan, fftwf_complex* in, float* out);

/** Blocks until every plan requested so far is made (on demand: makes them); from then on
    no transform waits. */
void waitForDeferredFftPlans();

/** The number of requested plans that are not made yet. */
int countPendingFftPlans();
