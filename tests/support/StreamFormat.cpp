/*
 * Fills stream-format records from plain arguments, starting from a zeroed record; the packed PCM
 * form derives its byte counts and leaves the filling to the general one.
 */
#include "StreamFormat.h"

AudioStreamBasicDescription StreamFormat(Float64 rate, AudioFormatID id, AudioFormatFlags flags, UInt32 bytesPerPacket,
                                         UInt32 framesPerPacket, UInt32 bytesPerFrame, UInt32 channels, UInt32 bits,
                                         UInt32 reserved)
{
    AudioStreamBasicDescription f{};
    f.mSampleRate = rate;
    f.mFormatID = id;
    f.mFormatFlags = flags;
    f.mBytesPerPacket = bytesPerPacket;
    f.mFramesPerPacket = framesPerPacket;
    f.mBytesPerFrame = bytesPerFrame;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = bits;
    f.mReserved = reserved;
    return f;
}

AudioStreamBasicDescription PackedPcmFormat(Float64 rate, UInt32 channels, UInt32 bits, AudioFormatFlags flags)
{
    // Whole bytes per sample times channels: 16 bits and 2 channels give 2 * 2 = 4, used for
    // packet and frame alike.
    const UInt32 frameBytes = bits / 8 * channels;
    return StreamFormat(rate, kAudioFormatLinearPCM, flags | kAudioFormatFlagIsPacked, frameBytes, 1, frameBytes,
                        channels, bits);
}
