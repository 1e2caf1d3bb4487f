#pragma once

/** Boots the server as a render would and prints every unit name it knows, one a line in
    code-point order. Always returns 0: a failed boot is reported by the processor's log.
*/
int listUnits();
