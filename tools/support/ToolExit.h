// What every way out of a tool does first, on the terminal it leaves.
#pragma once

// Clears the status line for good and restores the terminal's echo.
void LeaveTerminal();
