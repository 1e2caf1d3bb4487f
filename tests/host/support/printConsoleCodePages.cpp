// Prints the code pages of the console it runs at, "<input> <output>": what a program that
// shares a console with pelgrin finds there after pelgrin.
#include <windows.h>

#include <cstdio>

int main()
{
    std::printf ("%u %u\n", GetConsoleCP(), GetConsoleOutputCP());
    return 0;
}
