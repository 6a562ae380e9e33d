// One status line on standard error, redrawn in place, for a person at a
// terminal. When standard error is not a terminal nothing is ever written,
// so piped and redirected output stays exactly as it is.
#pragma once

#include <string>

#include "AudioTypes.h"

bool TerminalLineEnabled();

// Replaces the line with text, cut to the terminal's width; nothing while
// the process is a background job on the terminal.
void TerminalLineShow(const std::string& text);

// Blanks the line and puts the cursor at its start, so that what is written
// next starts on a clean line; nothing when no line is shown. Safe from any
// thread.
void TerminalLineClear();

// Clears the line for good: nothing is drawn afterwards, so that no redraw
// from another thread can come after the last words of a process that ends.
void TerminalLineFinish();

// Seconds as m:ss, or h:mm:ss from an hour on; negative counts as 0.
std::string TerminalTimeText(Float64 seconds);
