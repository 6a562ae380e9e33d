#include "audioformat/PacketSizeBound.h"

#include <algorithm>

#include "audioformat/CodecTable.h"
#include "audioformat/FlacStreamInfo.h"
#include "audioformat/MagicCookie.h"

namespace {

// A frame that stores every sample verbatim, plus headers: what neither
// FLAC nor ALAC ever exceeds (the side channel of a stereo pair has one bit
// more).
UInt32 VerbatimFrameBound(UInt64 frames, UInt64 channels, UInt64 bits)
{
    const UInt64 bound = frames * channels * (bits + 1) / 8 + 16 * channels + 64;
    return bound > 0xFFFFFFFFull ? 0xFFFFFFFFu : UInt32(bound);
}

UInt32 FlacBound(const AudioStreamBasicDescription& format, const std::vector<UInt8>& cookie)
{
    if (cookie.size() < kFlacStreamInfoBytes)
        return 0;
    const FlacStreamInfo info = FlacStreamInfoFromBytes(cookie.data());
    const UInt32 maxBlock = info.maxBlockFrames ? info.maxBlockFrames : 65535;
    (void)format;
    const UInt32 verbatim = VerbatimFrameBound(maxBlock, info.channels, info.bitsPerSample);
    return info.maxFrameBytes > 0 ? std::min(info.maxFrameBytes, verbatim) : verbatim;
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
    const UInt32 verbatim = VerbatimFrameBound(config.frameLength, config.numChannels, config.bitDepth);
    return config.maxFrameBytes > 0 ? std::min(config.maxFrameBytes, verbatim) : verbatim;
}

}  // namespace

UInt32 CodecPacketSizeBound(const AudioStreamBasicDescription& format, const std::vector<UInt8>& cookie)
{
    if (format.mBytesPerPacket > 0)
        return format.mBytesPerPacket;
    const UInt32 channels = format.mChannelsPerFrame > 0 ? format.mChannelsPerFrame : 8;
    switch (format.mFormatID) {
    case kAudioFormatMPEG4AAC:
    case kCodecFormatHEAAC:
    case kCodecFormatHEAACv2:
        // The decoder's input buffer holds 6144 bits per channel, which no
        // conforming raw frame exceeds.
        return 768 * channels;
    case kAudioFormatMPEGLayer3: return 1441;  // 320 kbit/s at 32 kHz, padded
    case kCodecFormatMPEGLayer1:
    case kCodecFormatMPEGLayer2: return 1729;  // 384 kbit/s at 32 kHz, padded
    case kAudioFormatFLAC: return FlacBound(format, cookie);
    case kAudioFormatALAC: return AlacBound(format, cookie);
    default: return 0;
    }
}
