/*
 * Computes input buffer sizes from a duration and a recording format. Call
 * RecordBufferNeedsMaxPacketSize first: when it returns false, RecordBufferByteSize ignores its
 * largestPacketSize argument.
 */
#include "RecordingBuffers.h"

#include <climits>
#include <cmath>

bool RecordBufferNeedsMaxPacketSize(const AudioStreamBasicDescription& format)
{
    return format.mBytesPerFrame == 0 && format.mBytesPerPacket == 0;
}

// A frame count as a signed 32-bit integer; rates beyond any device saturate
// instead of overflowing.
static SInt32 FramesAsInt(Float64 frames)
{
    // NaN fails the comparison and enters this branch as well; it is the only value that differs
    // from itself, which tells it from a low rate.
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
    // At 44100 Hz, 0.5 s is 22050 frames, or 21 whole packets of 1024; at 1536 bytes each the
    // buffer is 32256 bytes. With no fixed packet duration, each frame counts as a packet.
    UInt32 packets = format.mFramesPerPacket > 0 ? UInt32(frames) / format.mFramesPerPacket : UInt32(frames);
    if (packets == 0)
        packets = 1;
    return packets * packetSize;
}
