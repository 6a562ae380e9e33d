/*
 * Works out buffer sizes and packet counts for playback from a stream format, a duration and the
 * largest packet, and tells which formats need packet descriptions.
 */
#include "PlaybackBuffers.h"

static const UInt32 minBufferSize = 0x4000;
static const UInt32 maxBufferSize = 0x10000;

// Cuts the fraction off; out of range saturates (NaN counts as 0).
static UInt32 SaturatingUInt32(Float64 value)
{
    // Written as a negation because NaN fails every comparison and so ends up here; converting NaN
    // or an out-of-range value to UInt32 is undefined.
    if (!(value > 0))
        return 0;
    if (value >= 4294967295.0)
        return 4294967295u;
    return UInt32(value);
}

void CalculateBytesForTime(const CAStreamBasicDescription& inFormat, UInt32 inMaxPacketSize, Float64 inSeconds,
                           UInt32* outBufferSize, UInt32* outNumPackets)
{
    UInt32 bufferSize;
    if (inFormat.mFramesPerPacket != 0) {
        const Float64 packetsForTime = inFormat.mSampleRate / Float64(inFormat.mFramesPerPacket) * inSeconds;
        // For 0.5 s at 44100 Hz with one 4-byte frame per packet this is 22050 packets or 88200
        // bytes, which the limit below cuts to 65536, or 16384 packets.
        bufferSize = SaturatingUInt32(packetsForTime * Float64(inMaxPacketSize));
    } else {
        // Without a fixed packet duration, seconds cannot be turned into packets, so this takes
        // the upper limit, or one packet if that is larger.
        bufferSize = inMaxPacketSize > maxBufferSize - 1 ? inMaxPacketSize : maxBufferSize;
    }

    if (bufferSize > maxBufferSize && bufferSize > inMaxPacketSize)
        bufferSize = maxBufferSize;
    else if (bufferSize < minBufferSize)
        bufferSize = minBufferSize;

    *outBufferSize = bufferSize;
    *outNumPackets = inMaxPacketSize != 0 ? bufferSize / inMaxPacketSize : 0;
}

bool PacketDescriptionsNeeded(const AudioStreamBasicDescription& inFormat)
{
    return inFormat.mBytesPerPacket == 0 || inFormat.mFramesPerPacket == 0;
}
