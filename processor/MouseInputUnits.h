#pragma once

struct InterfaceTable;

/** Defines "MouseX", "MouseY" and "MouseButton" with the server; the boot calls it after
    every world creation.
*/
void defineMouseUnits (InterfaceTable* table);
