// One packet of silence in an encoded format, for a file that must hold a
// packet to be read at all: readers refuse a CAF packet table or an Ogg
// stream without one, and an empty recording would otherwise be such a file.
#pragma once

#include <vector>

#include "AudioTypes.h"
#include "PlatformStatus.h"

struct SilentPacket {
    std::vector<UInt8> bytes;
    UInt32 frames = 0;          // what it decodes to
    UInt32 priming = 0;         // how many of those are the encoder's delay
    std::vector<UInt8> cookie;  // the encoder's: a file whose cookie differs
                                // holds a stream this packet does not belong to
};

// The first packet our encoder makes for format from silence; the status of
// creating or running that encoder where it cannot.
OSStatus EncodeSilentPacket(const AudioStreamBasicDescription& format, SilentPacket* out);
