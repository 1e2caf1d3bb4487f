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

/** What a Kel unit expects of a synth definition: the inputs of its row, which it reads
    (KelVerb takes 8, 10 or 11 of them as it is given), and how many outputs it writes. A
    definition may give a unit more inputs than its row; the unit does not read them. Every
    Kel unit runs at scalar, control or audio rate and reads its inputs at any rate. The
    synth-definition checker refuses a definition that gives a Kel unit fewer inputs or other
    outputs.
*/
struct KelUnitShape
{
    const char* name;
    int numInputs; // the row's inputs: the fewest a definition may give
    int numOutputs;
};

/** One shape per Kel unit, in registration order. */
extern const KelUnitShape kelUnitShapes[];
extern const int numKelUnitShapes;
