// sendConsoleEvent <process id> <event>: sends a console control event (0 is Ctrl+C, 1
// Ctrl+Break) to every process of the console that the given process is attached to, as
// pressing the keys in its window would. A test's children run in consoles of their own
// (without windows), which only a process attached to the same console can reach; this
// program leaves its own console, attaches to the child's and ignores the event itself.
// Exit code 0 when the event was sent, 2 when the console could not be joined, 3 when the
// event could not be sent, 1 for bad arguments.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main (int argc, char* argv[])
{
    if (argc != 3)
    {
        std::fputs ("usage: sendConsoleEvent <process id> <event>\n", stderr);
        return 1;
    }

    const auto process = (DWORD) std::strtoul (argv[1], nullptr, 10);
    const auto event = (DWORD) std::strtoul (argv[2], nullptr, 10);

    FreeConsole();

    if (! AttachConsole (process))
        return 2;

    SetConsoleCtrlHandler (nullptr, TRUE);
    return GenerateConsoleCtrlEvent (event, 0) ? 0 : 3;
}
