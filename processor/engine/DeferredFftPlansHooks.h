#pragma once

// Forced into the server library's FFT source when it is compiled: its planner and
// executor calls go to the deferred planner (DeferredFftPlans.h).
#include "DeferredFftPlans.h"

#define fftwf_plan_dft_r2c_1d deferredPlanRealToComplex
#define fftwf_plan_dft_c2r_1d deferredPlanComplexToReal
#define fftwf_execute_dft_r2c deferredExecuteRealToComplex
#define fftwf_execute_dft_c2r deferredExecuteComplexToReal
