#pragma once

struct InterfaceTable;

/** Load routine of the static group KelUGens: defines the Kel unit generators through the
    server's interface table. The server registers it last of the static groups.
*/
void KelUGens_Load (InterfaceTable* table);
