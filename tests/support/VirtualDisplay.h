#pragma once

#include <string>

/** A virtual X server on a display number of its own, for tests that need a screen. It is
    ended at exit, after JUCE has closed its own connection on leaving main: an X server
    gone under an open connection makes Xlib end the process. The numbers start well above
    0: every JUCE program without DISPLAY (keldra_render, pelgrin) connects to :0 when a
    server is there, and tests running beside this one would lose their connection when it
    ends.

    Tests starting together may try the same number: only the number the server writes to
    its -displayfd pipe counts, since a server that lost the number to another one exits
    without writing, while that other one's socket would look like its own.
*/
class VirtualDisplay
{
public:
    static constexpr const char* binary = "/usr/bin/Xvfb";
    static constexpr int firstNumber = 64, lastNumber = 127;

    /** Starts the server on the first number it can take; name stays empty when none started. */
    VirtualDisplay();

    /** The display's name (":64" and up) for DISPLAY and XOpenDisplay. */
    std::string name;

private:
    void tryNumber (int number);
};
