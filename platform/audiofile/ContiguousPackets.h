// Fixed-size packets that lie back to back in a file, as linear PCM and the
// other constant-size formats do in WAVE, AIFF, NeXT/Sun and some CAF files.
#pragma once

#include "AudioTypes.h"
#include "PlatformStatus.h"

struct ContiguousPackets {
    int fd = -1;
    UInt64 dataStart = 0;  // file offset of the first packet
    UInt64 packetCount = 0;
    UInt32 packetBytes = 0;  // > 0

    // Packets from first on into out, at most *ioCount of them; *ioCount
    // becomes the number read, 0 at or past the end. A file that has shrunk
    // since yields the whole packets still in it.
    OSStatus Read(SInt64 first, UInt32* ioCount, void* out, UInt32* outBytes) const;
};
