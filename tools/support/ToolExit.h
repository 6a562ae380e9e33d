// How both tools end on a failed platform call: the status line goes, the
// terminal's settings come back, one error line is written, and the process
// ends with status 1 from whichever thread the call failed on.
#pragma once

#include "AudioTypes.h"

// Clears the status line for good and restores the terminal's echo: what
// every way out of a tool does first.
void LeaveTerminal();

// The program and the file that the plain-words line after an error line
// names. Set them before any call whose status goes to CheckError.
void CheckErrorNames(const char* program, const char* path);

// Returns at once for status 0. Otherwise writes "Error: operation (status)"
// to standard error, and the plain words on a terminal, and ends the process
// with _exit, so that no other thread runs into destructors of static
// objects; the queue and the file are left as they are.
void CheckError(OSStatus status, const char* operation);
