/*
 * Keeps a failed operation's name in the exception's own fixed array and renders status codes as
 * text in a buffer the caller supplies.
 */
#include "CAXException.h"

#include <cstdio>

CAXException::CAXException(const char* inOperation, OSStatus inStatus) noexcept
    : operation{},
      status(inStatus)
{
    if (!inOperation)
        return;
    const size_t maxLength = sizeof operation - 1;
    size_t length = 0;
    while (length < maxLength && inOperation[length] != '\0') {
        operation[length] = inOperation[length];
        ++length;
    }
    operation[length] = '\0';
}

// Printable ASCII, independent of the process's locale.
static bool IsPrintableByte(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

char* CAXException::FormatError(char* outBuffer, OSStatus inStatus)
{
    const UInt32 code = static_cast<UInt32>(inStatus);
    // The most significant byte goes first, so 0x666D743F reads 'fmt?'. Index 0 is left for the
    // opening quote.
    outBuffer[1] = char(code >> 24);
    outBuffer[2] = char(code >> 16);
    outBuffer[3] = char(code >> 8);
    outBuffer[4] = char(code);
    bool printable = true;
    for (int i = 1; i <= 4; ++i)
        printable = printable && IsPrintableByte(static_cast<unsigned char>(outBuffer[i]));
    if (printable) {
        outBuffer[0] = outBuffer[5] = '\'';
        outBuffer[6] = '\0';
    } else {
        // Overwrites the bytes stored above. The longest value, -2147483648, fills all 12 bytes
        // with its terminator.
        snprintf(outBuffer, kFormatErrorBufferSize, "%d", int(inStatus));
    }
    return outBuffer;
}
