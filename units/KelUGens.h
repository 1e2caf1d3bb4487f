#pragma once

struct InterfaceTable;

/** Load routine of the static group KelUGens: defines the Kel unit generators through the
    server's interface table. The server registers it last of the static groups.
*/
void KelUGens_Load (InterfaceTable* table);

/** The server's interface table as the load routine received it: the Kel units reach
    real-time memory, printing and output clearing through it.
*/
extern InterfaceTable* kelInterfaceTable;
