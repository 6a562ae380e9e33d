/*
 * Finds a status in the table by linear search, where the first match wins, and adds a readable
 * line to standard error for someone at a terminal.
 */
#include "PlainError.h"

#include <cstdio>
#include <unistd.h>

#include "PlatformStatus.h"

const char* PlainStatusMeaning(OSStatus status)
{
    for (const PlatformStatusMeaning& entry : kPlatformStatusMeanings) {
        if (entry.status == status)
            return entry.meaning;
    }
    return nullptr;
}

void PrintPlainError(const char* program, const char* path, OSStatus status)
{
    const char* meaning = PlainStatusMeaning(status);
    // A null path suppresses the line too.
    if (meaning != nullptr && path != nullptr && isatty(STDERR_FILENO) == 1)
        std::fprintf(stderr, "%s: %s: %s\n", program, path, meaning);
}
