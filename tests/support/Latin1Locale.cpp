/*
 * Compiles the locale through the shell, succeeding only on exit status 0.
 */
#include "Latin1Locale.h"

#include "ProcessRunner.h"

bool BuildLatin1Locale(const std::string& directory)
{
    const ProcessResult run = RunShell("localedef -i en_US -f ISO-8859-1 '" + directory + "/en_US.ISO-8859-1'");
    return run.exited && run.exitStatus == 0;
}
