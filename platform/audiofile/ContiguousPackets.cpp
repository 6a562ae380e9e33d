/*
 * Turns a packet range into one positioned read, clamped to the packets the file is known to hold.
 */
#include "audiofile/ContiguousPackets.h"

#include <algorithm>
#include <cerrno>

#include "audiofile/FileAccess.h"

OSStatus ContiguousPackets::Read(SInt64 first, UInt32* ioCount, void* out, UInt32* outBytes) const
{
    if (first < 0)
        return kPlatformInvalidPacket;
    UInt64 count = *ioCount;
    if (UInt64(first) >= packetCount)
        count = 0;
    else
        count = std::min<UInt64>(count, packetCount - UInt64(first));
    const ssize_t got = ReadUpToAt(fd, out, count * packetBytes, SInt64(dataStart + UInt64(first) * packetBytes));
    if (got < 0)
        return StatusFromErrno(errno);
    // Division drops a packet cut short: 10 bytes read of 4-byte packets count as 2.
    count = UInt64(got) / packetBytes;
    *ioCount = UInt32(count);
    if (outBytes)
        *outBytes = UInt32(count * packetBytes);
    return kPlatformNoErr;
}
