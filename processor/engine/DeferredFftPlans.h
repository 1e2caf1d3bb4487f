#pragma once

// Forced into the server library's FFT source when it is compiled. The library plans 52
// transforms (sizes 8 to 32768, four kinds each) in a static initialiser, which costs
// every process about half a billion instructions before main, also keldra_render jobs
// and unit listings that never run an FFT. These hooks take the plan requests as they
// come, hand them in the same order to one planner thread, and return a handle at once;
// executing a handle runs its plan, waiting only while the planner has not made it yet.
// The plans are made by the same planner calls on buffers of the same kind (from
// fftwf_malloc, in place exactly when the library's were), so they are the plans the
// library would have made, and the transforms give the same samples.
#include <fftw3.h>

fftwf_plan deferredPlanRealToComplex (int n, float* in, fftwf_complex* out, unsigned flags);
fftwf_plan deferredPlanComplexToReal (int n, fftwf_complex* in, float* out, unsigned flags);
void deferredExecuteRealToComplex (fftwf_plan plan, float* in, fftwf_complex* out);
void deferredExecuteComplexToReal (fftwf_plan plan, fftwf_complex* in, float* out);

#define fftwf_plan_dft_r2c_1d deferredPlanRealToComplex
#define fftwf_plan_dft_c2r_1d deferredPlanComplexToReal
#define fftwf_execute_dft_r2c deferredExecuteRealToComplex
#define fftwf_execute_dft_c2r deferredExecuteComplexToReal
