#pragma once

struct World;

/** Loads the synth definitions a world starts with, from the folders the server library's
    own boot loading reads and in its order: each ':'-separated folder of SC_SYNTHDEF_PATH
    when that is set (each name cut to 255 bytes, as the library's parser cuts it), else the
    user "synthdefs" folder; the definitions of a later folder replace those of the same
    name from an earlier one. Every file goes through the checks of /d_loadDir's files
    (readCheckedSynthDefFolder): a refused one is logged and the others still load. Prints
    the library's "Loading synthdefs from ..." line. Call it before the world starts, as the
    library does: a definition then may still raise the world's count of wire buffers.
*/
void loadBootSynthDefs (World* world);
