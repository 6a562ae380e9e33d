// Magic cookies against stream formats: the cookie a format implies where
// an encoder gave none, and whether a file's cookie states the stream its
// format describes.
#include <algorithm>

#include "audioformat/CodecTable.h"
#include "audioformat/FlacStreamInfo.h"
#include "audioformat/MagicCookie.h"
#include "bytes/ByteOrder.h"

namespace {

// No codec decoded here puts more frames in a packet (FLAC's largest block
// is 65535 frames; ALAC's frame length comes from its cookie and is 4096
// in practice).
constexpr UInt32 kMaxFramesPerPacket = 65536;

// The pre-skip that Opus encoders state at 48 kHz: 6.5 ms.
constexpr UInt16 kOpusEncoderPreSkip = 312;

// Rate, channels and (ALAC) frames per packet as a cookie states them,
// where the codec takes them from it; 0 where it leaves one unsaid. False
// for codecs whose cookie states none.
struct CookieStream {
    UInt32 rate = 0;
    UInt32 channels = 0;
    UInt32 framesPerPacket = 0;
};

bool StreamFromCookie(AudioFormatID formatID, const void* cookie, UInt32 cookieSize, CookieStream* out)
{
    const UInt8* bytes = static_cast<const UInt8*>(cookie);
    if (formatID == kAudioFormatALAC) {
        AlacSpecificConfig config;
        if (AlacConfigFromCookie(bytes, cookieSize, &config) != kPlatformNoErr)
            return false;
        *out = CookieStream{config.sampleRate, config.numChannels, config.frameLength};
        return true;
    }
    if (formatID == kAudioFormatFLAC) {
        std::vector<UInt8> extradata;
        if (MagicCookieToExtradata(kAudioFormatFLAC, bytes, cookieSize, &extradata) != kPlatformNoErr ||
            extradata.size() < kFlacStreamInfoBytes)
            return false;
        const FlacStreamInfo info = FlacStreamInfoFromBytes(extradata.data());
        out->rate = info.sampleRate;
        out->channels = info.channels;
        return true;
    }
    return false;
}

// An AAC stream plays at its config's rate or, with SBR (signalled in the
// config or only in the packets), at twice it, in as many more frames per
// packet; parametric stereo makes a mono config play in stereo.
bool AacCookieMatchesFormat(const AudioStreamBasicDescription& input, const void* cookie, UInt32 cookieSize)
{
    std::vector<UInt8> config;
    AacStreamConfig stated;
    if (AacConfigFromEsDescriptor(static_cast<const UInt8*>(cookie), cookieSize, &config) != kPlatformNoErr ||
        AacStreamFromConfig(config.data(), config.size(), &stated) != kPlatformNoErr)
        return false;
    const double rate = input.mSampleRate;
    if (rate != stated.rate && rate != 2.0 * stated.rate && !(stated.explicitSbr && rate == stated.extensionRate))
        return false;
    const UInt32 channels = input.mChannelsPerFrame;
    if (stated.channels != 0 && channels != stated.channels && !(stated.channels == 1 && channels == 2))
        return false;
    const UInt32 frames = input.mFramesPerPacket;
    return frames == 0 || stated.frameLength == 0 || frames == stated.frameLength || frames == 2 * stated.frameLength;
}

}  // namespace

std::vector<UInt8> MagicCookieForFormat(const AudioStreamBasicDescription& f)
{
    switch (f.mFormatID) {
    case kAudioFormatMPEG4AAC: {
        const UInt32 rateIndex = AacRateIndex(f.mSampleRate);
        if (rateIndex > 12 || f.mChannelsPerFrame > 7)
            return {};
        const std::vector<UInt8> config = AacAudioSpecificConfig(2, rateIndex, f.mChannelsPerFrame);
        return AacEsDescriptorFromConfig(config.data(), config.size());
    }
    case kAudioFormatALAC: {
        AlacSpecificConfig config;
        config.frameLength = f.mFramesPerPacket;
        const UInt32 bits = BitsForBitDepthFlags(f.mFormatFlags);
        config.bitDepth = UInt8(bits ? bits : 16);
        config.numChannels = UInt8(f.mChannelsPerFrame);
        config.sampleRate = UInt32(f.mSampleRate);
        return AlacConfigBytes(config);
    }
    case kAudioFormatFLAC: {
        const UInt32 bits = BitsForBitDepthFlags(f.mFormatFlags) ? BitsForBitDepthFlags(f.mFormatFlags) : 16;
        const UInt32 block = std::min<UInt32>(f.mFramesPerPacket, 65535);
        const UInt32 rate = UInt32(f.mSampleRate);
        if (rate >= (1u << 20) || f.mChannelsPerFrame > 8)
            return {};
        FlacStreamInfo info;
        info.minBlockFrames = block;
        info.maxBlockFrames = block;
        info.sampleRate = rate;
        info.channels = f.mChannelsPerFrame;
        info.bitsPerSample = bits;
        return FlacStreamInfoBytes(info);
    }
    case kAudioFormatOpus: {
        if (f.mChannelsPerFrame > 2)
            return {};
        std::vector<UInt8> head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, UInt8(f.mChannelsPerFrame)};
        AppendLittleEndian16(head, kOpusEncoderPreSkip);
        AppendLittleEndian32(head, UInt32(f.mSampleRate));
        AppendLittleEndian16(head, 0);  // output gain
        head.push_back(0);
        return head;
    }
    default: return {};
    }
}

// Opus of more than two channels maps them to its streams in its header.
bool FormatNeedsMagicCookie(const AudioStreamBasicDescription& input)
{
    switch (input.mFormatID) {
    case kAudioFormatALAC:
    case kAudioFormatVorbis:
    case kCodecFormatQDesign:
    case kCodecFormatQDesign2: return true;
    case kAudioFormatOpus: return input.mChannelsPerFrame > 2;
    default: return false;
    }
}

bool MagicCookieMatchesFormat(const AudioStreamBasicDescription& input, const void* cookie, UInt32 cookieSize)
{
    if (IsAacFamily(input.mFormatID))
        return AacCookieMatchesFormat(input, cookie, cookieSize);
    CookieStream stated;
    if (!StreamFromCookie(input.mFormatID, cookie, cookieSize, &stated))
        return true;
    if (stated.rate != 0 && double(stated.rate) != input.mSampleRate)
        return false;
    if (stated.channels != 0 && stated.channels != input.mChannelsPerFrame)
        return false;
    if (input.mFormatID != kAudioFormatALAC)
        return true;
    // ALAC's decoder makes room for the cookie's frame length in every packet.
    return stated.framesPerPacket > 0 && stated.framesPerPacket <= kMaxFramesPerPacket &&
           (input.mFramesPerPacket == 0 || input.mFramesPerPacket == stated.framesPerPacket);
}
