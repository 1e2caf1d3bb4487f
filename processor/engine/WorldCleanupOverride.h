#pragma once

// Forced into the server library's world source when it is compiled: makes the library's
// own world clean-up a weak symbol, so that the processor's teardown (shutdownServerWorld,
// reached through its strong World_Cleanup) is what the world creation's failure path and
// every other caller in the library run.
#pragma weak World_Cleanup
