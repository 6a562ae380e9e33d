/*
 * Keeps the terminal's settings in sSaved while echo is off; sChanged tells whether they still
 * have to be put back.
 */
#include "TerminalEcho.h"

#include <atomic>
#include <cstdlib>
#include <termios.h>
#include <unistd.h>

static termios sSaved{};
static std::atomic<bool> sChanged{false};

static bool InForeground() { return tcgetpgrp(STDERR_FILENO) == getpgrp(); }

void TerminalEchoOff()
{
    if (sChanged || isatty(STDERR_FILENO) != 1 || !InForeground() || tcgetattr(STDERR_FILENO, &sSaved) != 0)
        return;
    termios quiet = sSaved;
    quiet.c_lflag &= ~tcflag_t(ECHO | ECHOCTL);
    if (tcsetattr(STDERR_FILENO, TCSANOW, &quiet) != 0)
        return;
    sChanged = true;
    // A static initializer runs once, so repeated calls register a single exit handler.
    static const bool restoredAtExit = std::atexit(TerminalEchoRestore) == 0;
    (void)restoredAtExit;
}

void TerminalEchoRestore()
{
    // The exchange lets one of several concurrent callers restore.
    if (sChanged.exchange(false) && InForeground())
        tcsetattr(STDERR_FILENO, TCSANOW, &sSaved);
}
