// What the page headers of an Ogg file tell without reading the pages'
// contents: how large each packet is, and which packets end on the last page.
#pragma once

#include <vector>

#include "AudioTypes.h"

struct OggPageWalk {
    // The first logical stream's first packets, which may be its headers
    // (how many a codec has is known only once the stream is probed), and
    // the largest of all the others, a cut-off page's included.
    static constexpr UInt32 kLeadingPackets = 3;
    UInt32 leadingSizes[kLeadingPackets] = {};
    UInt32 leadingCount = 0;
    UInt32 largestAfterLeading = 0;
    bool oneStream = true;  // every page belongs to the same logical stream
    // The last whole page on which a packet ends: its granule position, and
    // the file offsets where the packets ending on it begin.
    SInt64 lastGranule = -1;
    std::vector<UInt64> lastPacketStarts;
    // The granule position of the page before it on which a packet ends,
    // and where the last packet ending on that page begins (a codec whose
    // packets last as long as their neighbours say needs it).
    SInt64 granuleBefore = -1;
    UInt64 packetBeforeStart = 0;
};

// Reads each page header of the file at fd in turn, skipping the bodies.
// False when the pages do not follow one another from the first byte to the
// end of the file (bytes between pages, or no Ogg file at all).
bool WalkOggPages(int fd, OggPageWalk* out);

// The largest packet once the first headerPackets packets of the first
// stream, its headers, which the demuxer keeps to itself, are left out (at
// most kLeadingPackets of them).
UInt32 OggLargestPacket(const OggPageWalk& walk, UInt32 headerPackets);
