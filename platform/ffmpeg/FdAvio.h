// FFmpeg I/O contexts on a file descriptor of ours, so that FFmpeg never
// opens paths itself, our writes reach the operating system when we flush,
// and errors keep their errno.
#pragma once

extern "C" {
#include <libavformat/avio.h>
}

#include "PlatformStatus.h"

struct FdAvio {
    int fd = -1;
    long long position = 0;
    int lastError = 0;      // errno of the last failed read, write or seek
    long long reached = 0;  // writing: the end of the bytes in the file, a write cut short included
    // Writing to a pipe: bytes go out in order and the muxer is told that
    // it cannot seek, so that it writes the type's streaming form.
    bool inOrder = false;
    AVIOContext* context = nullptr;

    // Writing: the box that starts at this offset reaches the file typed
    // 'free' until FdAvioRevealBox, so that readers skip it while it may be
    // incomplete; -1 for none.
    long long hiddenBoxAt = -1;
    unsigned char hiddenType[4] = {};
};

// Opens a context on fd (not owned) at offset 0; null on allocation failure.
// A descriptor that takes bytes only in order (TakesBytesOnlyInOrder) gets a
// context that cannot seek.
FdAvio* FdAvioOpen(int fd, bool forWriting);
// Frees the context and its buffer; fd stays open.
void FdAvioClose(FdAvio* io);
// Flushes what the context buffers; the status of the first failed write.
OSStatus FdAvioFlush(FdAvio* io);
// Writes the real type of the hidden box, once all of it is in the file.
OSStatus FdAvioRevealBox(FdAvio* io);
