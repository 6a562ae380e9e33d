#include "audioformat/PacketSizeBound.h"

#include <algorithm>

#include "audioformat/CodecTable.h"
#include "audioformat/FlacStreamInfo.h"
#include "audioformat/MagicCookie.h"

namespace {

// FLAC's largest block, for a stream that leaves its block size unsaid.
constexpr UInt32 kFlacLargestBlock = 65535;

// A frame that stores every sample verbatim, plus headers: what neither
// FLAC nor ALAC ever exceeds (the side channel of a stereo pair has one bit
// more).
UInt32 VerbatimFrameBound(UInt64 frames, UInt64 channels, UInt64 bits)
{
    const UInt64 bound = (frames * channels * (bits + 1) + 7) / 8 + 16 * channels + 64;
    return bound > 0xFFFFFFFFull ? 0xFFFFFFFFu : UInt32(bound);
}

// The codec's own limit on one packet; 0 when it states none.
UInt32 CodecLimit(AudioFormatID formatID, UInt32 channels, UInt32 framesPerPacket, UInt32 bits)
{
    switch (formatID) {
    case kAudioFormatMPEG4AAC:
    case kCodecFormatHEAAC:
    case kCodecFormatHEAACv2:
        // The decoder's input buffer holds 6144 bits per channel, which no
        // conforming raw frame exceeds.
        return 768 * channels;
    case kAudioFormatMPEGLayer3: return 1441;  // 320 kbit/s at 32 kHz, padded
    case kCodecFormatMPEGLayer1:
    case kCodecFormatMPEGLayer2: return 1729;  // 384 kbit/s at 32 kHz, padded
    case kAudioFormatAC3: return 3840;         // 640 kbit/s at 32 kHz
    case kAudioFormatFLAC:
    case kAudioFormatALAC: return VerbatimFrameBound(framesPerPacket, channels, bits);
    default: return 0;
    }
}

// A file's stated largest frame is kept where it is the tighter bound.
UInt32 TighterOf(UInt32 stated, UInt32 limit) { return stated > 0 ? std::min(stated, limit) : limit; }

UInt32 FlacBound(const std::vector<UInt8>& cookie)
{
    if (cookie.size() < kFlacStreamInfoBytes)
        return 0;
    const FlacStreamInfo info = FlacStreamInfoFromBytes(cookie.data());
    const UInt32 maxBlock = info.maxBlockFrames ? info.maxBlockFrames : kFlacLargestBlock;
    return TighterOf(info.maxFrameBytes, CodecLimit(kAudioFormatFLAC, info.channels, maxBlock, info.bitsPerSample));
}

UInt32 AlacBound(const AudioStreamBasicDescription& format, const std::vector<UInt8>& cookie)
{
    AlacSpecificConfig config;
    if (cookie.empty() || AlacConfigFromCookie(cookie.data(), cookie.size(), &config) != 0) {
        if (format.mFramesPerPacket == 0)
            return 0;
        config.frameLength = format.mFramesPerPacket;
        config.numChannels = UInt8(format.mChannelsPerFrame);
        config.bitDepth = 32;
        config.maxFrameBytes = 0;
    }
    return TighterOf(config.maxFrameBytes,
                     CodecLimit(kAudioFormatALAC, config.numChannels, config.frameLength, config.bitDepth));
}

}  // namespace

UInt32 EncodedPacketSizeBound(const EncodedPacketShape& shape)
{
    if (shape.constantBytes)
        return shape.constantBytes;
    // Three frames of 1275 bytes and their lengths, per stream.
    if (shape.formatID == kAudioFormatOpus)
        return (1275 * 3 + 7) * std::max<UInt32>(1, shape.channels);
    // An encoder's own statement is taken where it is larger: the codec's
    // limit is what its verbatim fallback can reach, the cookie what the
    // encoder reserved.
    const UInt32 limit = CodecLimit(shape.formatID, shape.channels, shape.framesPerPacket, shape.bitsPerSample);
    return limit ? std::max(limit, shape.statedLargest) : 0;
}

UInt32 CodecPacketSizeBound(const AudioStreamBasicDescription& format, const std::vector<UInt8>& cookie)
{
    if (format.mBytesPerPacket > 0)
        return format.mBytesPerPacket;
    switch (format.mFormatID) {
    case kAudioFormatFLAC: return FlacBound(cookie);
    case kAudioFormatALAC: return AlacBound(format, cookie);
    default: {
        const UInt32 channels = format.mChannelsPerFrame > 0 ? format.mChannelsPerFrame : 8;
        return CodecLimit(format.mFormatID, channels, format.mFramesPerPacket, 0);
    }
    }
}
