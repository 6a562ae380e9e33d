// Exception records that carry a failed operation's status code, and the
// rendering of a status code as text.
#pragma once

#include "AudioTypes.h"

// A failed operation: its name and the status it returned. Thrown and caught
// by value.
class CAXException {
public:
    // inOperation may be null (empty name); longer than 255 characters, it is
    // cut to its first 255.
    CAXException(const char* inOperation, OSStatus inStatus) noexcept;

    // Writes the status as a quoted four-character code when all four bytes
    // are printable ASCII, else as signed decimal. outBuffer holds at least
    // kFormatErrorBufferSize bytes; returns outBuffer.
    static char* FormatError(char* outBuffer, OSStatus inStatus);

    static constexpr int kFormatErrorBufferSize = 12;

    char operation[256];
    OSStatus status;
};

// A failure known only by its status code.
class CAException {
public:
    explicit CAException(OSStatus inStatus)
        : status(inStatus)
    {
    }
    ~CAException() {}

    OSStatus status;
};
