// Keys typed while a tool draws its status line are not echoed into it:
// ECHO and ECHOCTL go off on the terminal of standard error, and canonical
// input stays, so that Return still ends a line and Ctrl-C prints no ^C.
#pragma once

// Turns echo off when standard error is a terminal that this process has
// in the foreground; a background job leaves the terminal alone (changing
// it would stop the job). The settings come back at exit, and with
// TerminalEchoRestore on the ways out that skip exit.
void TerminalEchoOff();

// The terminal's settings as they were; nothing when they were not
// changed, or when the process no longer has the terminal in the
// foreground (its shell has taken the terminal back). Safe to call more
// than once, from any thread.
void TerminalEchoRestore();
