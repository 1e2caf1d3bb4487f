#pragma once

struct GraphDef;
struct World;

/** The server lays a synth out in one block: the graph, its unit, wire and calc-unit
    pointers, then 4 + 4 + 8 + 4 bytes per control, then the unit records. With an odd
    number of controls every unit record would start 4 bytes off its 8-byte alignment.
    This pads the last per-control area of @p def (and the synth's size by the same) to a
    multiple of 8, so that every unit record sits at its natural alignment. Padding an
    already aligned definition changes nothing, so it may be applied again.
*/
void alignGraphDefUnits (GraphDef* def) noexcept;

/** alignGraphDefUnits on every definition of a list that GraphDef_Recv read, and on
    each one's variants, which carry copies of its sizes.
*/
void alignGraphDefList (GraphDef* list) noexcept;
