#include "RecordingBuffers.h"

#include <algorithm>
#include <climits>
#include <cmath>

// Half a second of Vorbis's long packets (1024 frames at 44.1 and 48 kHz);
// 64 KiB at least, as wrenby's buffers for such packets.
static const UInt32 kVariableFramesBufferPackets = 24;
static const UInt32 kVariableFramesBufferBytes = 0x10000;

bool RecordBufferNeedsMaxPacketSize(const AudioStreamBasicDescription& format)
{
    return format.mBytesPerFrame == 0 && format.mBytesPerPacket == 0;
}

// A frame count as a signed 32-bit integer; rates beyond any device saturate
// instead of overflowing.
static SInt32 FramesAsInt(Float64 frames)
{
    if (!(frames > Float64(INT_MIN)))
        return frames != frames ? 0 : INT_MIN;
    if (frames >= Float64(INT_MAX))
        return INT_MAX;
    return SInt32(frames);
}

UInt32 RecordBufferByteSize(const AudioStreamBasicDescription& format, Float64 seconds, UInt32 largestPacketSize)
{
    const SInt32 frames = FramesAsInt(std::ceil(seconds * format.mSampleRate));
    if (format.mBytesPerFrame > 0)
        return UInt32(frames) * format.mBytesPerFrame;

    const UInt32 packetSize = format.mBytesPerPacket > 0 ? format.mBytesPerPacket : largestPacketSize;
    UInt32 packets = format.mFramesPerPacket > 0 ? UInt32(frames) / format.mFramesPerPacket : UInt32(frames);
    if (packets == 0)
        packets = 1;
    const UInt64 bytes = UInt64(packets) * packetSize;
    // Packets whose frames vary (Vorbis) are counted as one frame each, as
    // many as no codec makes: such a buffer holds 24 packets of the largest
    // size (64 KiB at least) rather than hundreds of megabytes. The queue
    // hands a buffer over once it holds as many packets as it has room for
    // at that size, and fewer would leave too little room for what the
    // encoder hands out as it stops.
    if (format.mFramesPerPacket == 0)
        return UInt32(std::min<UInt64>(
            bytes, std::max<UInt64>(kVariableFramesBufferBytes, UInt64(kVariableFramesBufferPackets) * packetSize)));
    return UInt32(bytes);
}
