#pragma once

#include <cstdint>

/** Replaces the server's /d_recv, /d_load and /d_loadDir with forms that hand every file to
    the same checks as a state's definitions (checkSynthDefs, then the reader and the
    alignment padding) and define them as a state's are. A refused file is logged and
    answered with /fail; the server's own forms give the reader unchecked bytes from any
    sender the UDP receiver hears, or from any file they name. Call it once, after the
    server's commands are made and before a world runs.
*/
void replaceSynthDefCommands();

/** Takes a server command out of its table, under its name with and without the leading
    slash and under its number (cmd_ in SC_OSC_Commands.h). */
void removeServerCommand (const char* name, uint32_t number);
