// The 7- or 9-byte header in front of every AAC frame of an ADTS stream.
// Our packets are raw AAC frames, as in MP4 and CAF, so the reader strips
// it and the cookie is built from it.
#pragma once

#include <cstddef>
#include <vector>

#include "AudioTypes.h"

struct AdtsHeader {
    UInt32 headerBytes = 0;  // 7, or 9 with a CRC
    UInt32 frameBytes = 0;   // header included
    UInt32 objectType = 0;   // MPEG-4 audio object type (profile + 1)
    UInt32 rateIndex = 0;
    UInt32 channelConfig = 0;
};

// False when data does not start with a valid header.
bool ParseAdtsHeader(const UInt8* data, size_t size, AdtsHeader* out);

// The cookie (layout of MagicCookie.h) of the stream a header starts.
std::vector<UInt8> AdtsMagicCookie(const AdtsHeader& header);
