// Registration of the group KelUGens: every Kel unit generator is defined here, in one
// load routine, as the server's own groups do.
#include "KelUGens.h"

#include <SC_PlugIn.h>

void KelUGens_Load (InterfaceTable*)
{
}
