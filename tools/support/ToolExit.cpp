#include "ToolExit.h"

#include <cstdio>
#include <unistd.h>

#include "CAXException.h"
#include "PlainError.h"
#include "TerminalEcho.h"
#include "TerminalLine.h"

static const char* gProgram = "";
static const char* gPath = nullptr;

void LeaveTerminal()
{
    TerminalLineFinish();
    TerminalEchoRestore();
}

void CheckErrorNames(const char* program, const char* path)
{
    gProgram = program;
    gPath = path;
}

void CheckError(OSStatus status, const char* operation)
{
    if (status == 0)
        return;
    char statusText[CAXException::kFormatErrorBufferSize];
    CAXException::FormatError(statusText, status);
    LeaveTerminal();
    std::fflush(stdout);
    std::fprintf(stderr, "Error: %s (%s)\n", operation, statusText);
    PrintPlainError(gProgram, gPath, status);
    std::fflush(stderr);
    _exit(1);
}
