/*
 * Ends the status line before echo returns and typed keys show again.
 */
#include "ToolExit.h"

#include "TerminalEcho.h"
#include "TerminalLine.h"

void LeaveTerminal()
{
    TerminalLineFinish();
    TerminalEchoRestore();
}
